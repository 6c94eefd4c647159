// A PDF reader that breaks the frames in the way the requested file's name
// says (leitor_falso: the name without folder and extension), so that the
// program's side can be seen to hold: tst_leitor_pdf names it the reader.
#include "batch/leitor_quadros.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QThread>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

using namespace talonix::leitor;

namespace {

// The flush sends each piece on its way at once. Output to a pipe is buffered, so without it the
// program would wait for an answer still held here, and "aos_bocados" would not arrive byte by
// byte.
void escrever(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Writes the frames for one request. A name that matches no branch gets no answer, and main goes
// on to the next request.
void responder(const QString& nome)
{
    const auto aberto = [](quint32 n) { return quadro(Tipo::Aberto, numero(n)); };
    const auto pagina = [](const QByteArray& texto) { return quadro(Tipo::Pagina, texto); };
    const QByteArray fim = quadro(Tipo::Fim, {});
    // The explicit length keeps the NUL inside; without it the array would end after the first
    // letter.
    const QByteArray quaisquer("a\0b\r\n\x0c\xc3\xa7\xe2\x80\xa8z", 12);
    if (nome == QStringLiteral("duas_paginas")) {
        escrever(aberto(2) + pagina("") + pagina("segunda") + fim);
    } else if (nome == QStringLiteral("bytes_quaisquer")) {
        escrever(aberto(1) + pagina(quaisquer) + fim);
    } else if (nome == QStringLiteral("aos_bocados")) {
        for (const char c : aberto(1) + pagina(quaisquer) + fim) {
            escrever(QByteArray(1, c));
            QThread::msleep(5);
        }
    } else if (nome == QStringLiteral("ilegivel_a_meio")) {
        escrever(aberto(2) + pagina("primeira") + quadro(Tipo::Ilegivel, {}));
    } else if (nome == QStringLiteral("fim_antes_das_paginas")) {
        escrever(aberto(2) + pagina("primeira") + fim);
    } else if (nome == QStringLiteral("paginas_a_mais")) {
        escrever(aberto(1) + pagina("primeira") + pagina("segunda") + fim);
    } else if (nome == QStringLiteral("fim_sem_aberto")) {
        escrever(fim);
    } else if (nome == QStringLiteral("aberto_curto")) {
        // The payload is shorter than the number an Aberto frame carries.
        escrever(quadro(Tipo::Aberto, "\1\0\0") + fim);
    } else if (nome == QStringLiteral("tipo_desconhecido")) {
        escrever(quadro(Tipo('Z'), "?"));
    } else if (nome == QStringLiteral("comprimento_enorme")) {
        // The head announces 4294967295 bytes and five follow, so a reader that believes it would
        // wait for the rest.
        escrever(QByteArray(1, char(Tipo::Pagina)) + numero(0xffffffffu) + "texto");
    } else if (nome == QStringLiteral("bytes_depois_do_fim")) {
        escrever(aberto(0) + fim + "x");
    } else if (nome == QStringLiteral("calado")) {
        QThread::sleep(3600);
    }
}

} // namespace

int main()
{
#ifdef Q_OS_WIN
    // In text mode Windows changes line ends on both streams, so the bytes would no longer match
    // the lengths in the frames.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    char cabeca[cabecalho];
    // One request at a time: the type byte is not looked at, and the length after it says how many
    // bytes of path follow. The loop ends with 0 when stdin closes; a path cut short ends it with
    // 1.
    while (std::fread(cabeca, 1, sizeof cabeca, stdin) == sizeof cabeca) {
        QByteArray caminho(qsizetype(ler_numero(cabeca + 1)), Qt::Uninitialized);
        if (std::fread(caminho.data(), 1, size_t(caminho.size()), stdin) != size_t(caminho.size())) {
            return 1;
        }
        responder(QFileInfo(QString::fromUtf8(caminho)).completeBaseName());
    }
    return 0;
}
