/*
 * Marks the listed payslips whose recipients need a second look and words those marks for the
 * question asked before sending. sinalizar gives each entry a set of flags, contar totals them,
 * and resumo_revisao and texto_confirmacao turn totals and flags into text. Entries and flags are
 * paired by index alone, so contar and texto_confirmacao must get the flags made from the same
 * list in the same order. RegistoEnviados holds the only state kept between calls; sinalizar knows
 * of earlier sendings just through the ja_enviado callback.
 */
#include "batch/sinais.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>

namespace talonix {
namespace {

constexpr int linhas_na_pergunta = 10;
// A file's name in a box, at most: each file keeps to one line of it, where
// its address or outcome matters more than the middle of its name.
constexpr qsizetype nome_na_pergunta = 48;

// The path is taken exactly as given, while " 05 " and "05" make the same key.
QString chave(const QString& ficheiro, const QString& mes, const QString& ano)
{
    // A line feed cannot be typed in the single-line fields, so no two
    // different triples share a key.
    return ficheiro + u'\n' + mes.trimmed() + u'\n' + ano.trimmed();
}

QString endereco_normalizado(const QString& email) { return email.toCaseFolded(); }

// "ficheiro → endereço (motivo, …)"; without an address the flag takes the
// address's place.
QString linha_sinalizada(const Revisto& revisto, Sinais sinais)
{
    QStringList motivos;
    // This order is the order of the reasons in the line. SemEndereco is left out because it
    // already stands where the address would.
    for (const Sinal s : { Sinal::Repetido, Sinal::Remetente, Sinal::JaEnviado }) {
        if (sinais.testFlag(s)) {
            motivos << nome_do_sinal(s);
        }
    }
    QString linha = nome_abreviado(revisto.ficheiro) + QStringLiteral(" → ")
        + revisto.email.value_or(nome_do_sinal(Sinal::SemEndereco));
    if (!motivos.isEmpty()) {
        linha += QStringLiteral(" (") + motivos.join(QStringLiteral(", ")) + u')';
    }
    return linha;
}

// Only 1 takes the singular, so zero reads "0 recibos". The words are decoded as UTF-8 because
// some carry accents.
QString plural(int n, const char* singular, const char* varios)
{
    return QString::number(n) + u' ' + QString::fromUtf8(n == 1 ? singular : varios);
}

} // namespace

void RegistoEnviados::registar(const QString& ficheiro, const QString& mes, const QString& ano)
{
    chaves_.insert(chave(ficheiro, mes, ano));
}

bool RegistoEnviados::contem(const QString& ficheiro, const QString& mes, const QString& ano) const
{
    return chaves_.contains(chave(ficheiro, mes, ano));
}

QList<Sinais> sinalizar(const QList<Revisto>& lista, const QString& remetente,
    const std::function<bool(const QString& ficheiro)>& ja_enviado)
{
    // Counted in a pass of its own: the first of two files with one address can be flagged only
    // once the whole list has been seen.
    QHash<QString, int> vezes;
    for (const Revisto& r : lista) {
        if (r.lido && r.email) {
            ++vezes[endereco_normalizado(*r.email)];
        }
    }
    const QString proprio = endereco_normalizado(remetente.trimmed());
    QList<Sinais> sinais;
    sinais.reserve(lista.size());
    for (const Revisto& r : lista) {
        Sinais s;
        if (r.lido && !r.email) {
            s |= Sinal::SemEndereco;
        }
        if (r.lido && r.email) {
            const QString endereco = endereco_normalizado(*r.email);
            s.setFlag(Sinal::Repetido, vezes.value(endereco) > 1);
            // Without a sender address nothing is compared, so an unset account flags no one.
            s.setFlag(Sinal::Remetente, !proprio.isEmpty() && endereco == proprio);
        }
        // Asked for unread files too, since the answer depends on the path and not on the file's
        // text.
        s.setFlag(Sinal::JaEnviado, ja_enviado(r.ficheiro));
        sinais << s;
    }
    return sinais;
}

Contagem contar(const QList<Revisto>& lista, const QList<Sinais>& sinais)
{
    Contagem c;
    c.recibos = static_cast<int>(lista.size());
    for (qsizetype i = 0; i < lista.size(); ++i) {
        if (lista[i].lido) {
            // Unread files count only in recibos: with 40 listed and 35 read, these two counters
            // add up to 35.
            ++(lista[i].email ? c.com_endereco : c.sem_endereco);
        }
        // Counts files, not addresses: two payslips sharing one address add 2.
        c.repetidos += sinais[i].testFlag(Sinal::Repetido) ? 1 : 0;
        c.remetente += sinais[i].testFlag(Sinal::Remetente) ? 1 : 0;
        c.ja_enviados += sinais[i].testFlag(Sinal::JaEnviado) ? 1 : 0;
    }
    return c;
}

QString resumo_revisao(const Contagem& c)
{
    QStringList partes { plural(c.recibos, "recibo", "recibos"), QStringLiteral("%1 com endereço").arg(c.com_endereco),
        QStringLiteral("%1 sem endereço").arg(c.sem_endereco),
        QStringLiteral("%1 com endereço repetido").arg(c.repetidos) };
    if (c.remetente > 0) {
        partes << QStringLiteral("%1 para o próprio remetente").arg(c.remetente);
    }
    if (c.ja_enviados > 0) {
        partes << plural(c.ja_enviados, "já enviado", "já enviados");
    }
    return partes.join(QStringLiteral(" · "));
}

QString nome_abreviado(const QString& caminho)
{
    const QString nome = QFileInfo(caminho).fileName();
    // The start and the end (a number, ".pdf") tell payslips apart; a
    // character outside the BMP is never cut in two.
    if (nome.size() <= nome_na_pergunta) {
        return nome;
    }
    // A name of 60 characters keeps its first 24 and, from index 37, its last 23; with the "…"
    // that makes 48. Moving either edge off a surrogate pair only shortens the result.
    qsizetype inicio = nome_na_pergunta / 2;
    if (nome[inicio - 1].isHighSurrogate()) {
        --inicio;
    }
    qsizetype fim = nome.size() - (nome_na_pergunta - nome_na_pergunta / 2 - 1);
    if (nome[fim].isLowSurrogate()) {
        ++fim;
    }
    return nome.left(inicio) + u'…' + nome.mid(fim);
}

QString nome_do_sinal(Sinal sinal)
{
    switch (sinal) {
    case Sinal::SemEndereco:
        return QStringLiteral("sem endereço");
    case Sinal::Repetido:
        return QStringLiteral("endereço repetido");
    case Sinal::Remetente:
        return QStringLiteral("próprio remetente");
    case Sinal::JaEnviado:
        return QStringLiteral("já enviado");
    }
    // Reached only by a value that is no single flag, such as two combined.
    return {};
}

QStringList avisos_dos_modelos(const QString& assunto, const QString& corpo)
{
    QStringList avisos;
    if (assunto.trimmed().isEmpty()) {
        avisos << QStringLiteral("O assunto do email está vazio.");
    }
    if (corpo.trimmed().isEmpty()) {
        avisos << QStringLiteral("O corpo do email está vazio.");
    }
    return avisos;
}

QString texto_confirmacao(
    const QList<Revisto>& lista, const QList<Sinais>& sinais, const Contagem& contagem, const QStringList& avisos)
{
    QStringList linhas;
    int restantes = 0;
    for (qsizetype i = 0; i < lista.size(); ++i) {
        if (!sinais[i]) {
            continue;
        }
        // Once ten lines are full the loop goes on just to count: 13 flagged files give ten lines
        // and "… e mais 3".
        if (linhas.size() == linhas_na_pergunta) {
            ++restantes;
            continue;
        }
        linhas << linha_sinalizada(lista[i], sinais[i]);
    }
    if (restantes > 0) {
        linhas << QStringLiteral("… e mais %1").arg(restantes);
    }
    // Empty blocks are left out, so the blank line between blocks never doubles.
    QStringList partes;
    if (!avisos.isEmpty()) {
        partes << avisos.join(u'\n');
    }
    partes << resumo_revisao(contagem);
    if (!linhas.isEmpty()) {
        partes << linhas.join(u'\n');
    }
    return partes.join(QStringLiteral("\n\n"));
}

} // namespace talonix
