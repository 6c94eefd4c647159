// The pure parts of the SMTP dialogue: reply parsing, data transparency, the
// EHLO name and the outcome texts.
#include "mail/smtp.h"
#include "support/apoio.h"

#include <QtTest>

using namespace talonix;
using Estado = smtp::LeitorResposta::Estado;

// Checks the reply reader, the message encoder and the small text builders of the SMTP client as
// plain function calls, with no socket open. Qt Test pairs a _data method with the test of the
// same name and runs that test once per row; columns are fetched by name, so a renamed column has
// to change in both methods. The reader tests share one contract: the caller appends bytes to a
// buffer, consumir takes finished lines out of it and gathers their code and text in the reader,
// and what is unfinished or belongs to a later reply stays in the buffer.
class TesteSmtpProtocolo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resposta_data()
    {
        QTest::addColumn<QByteArray>("entrada");
        QTest::addColumn<int>("estado");
        QTest::addColumn<int>("codigo");
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<QByteArray>("resto");

        const int completa = int(Estado::Completa);
        const int incompleta = int(Estado::Incompleta);
        const int invalida = int(Estado::Invalida);
        QTest::newRow("uma linha") << QByteArray("250 ok\r\n") << completa << 250 << QByteArray("ok") << QByteArray();
        QTest::newRow("só o código") << QByteArray("250\r\n") << completa << 250 << QByteArray() << QByteArray();
        QTest::newRow("LF sem CR") << QByteArray("220 olá\n") << completa << 220 << QByteArray("olá") << QByteArray();
        // A hyphen after the code announces another line and a space marks the last one. The texts
        // are joined with LF and get none at the end.
        QTest::newRow("várias linhas") << QByteArray("250-a\r\n250-b c\r\n250 d\r\n") << completa << 250
                                       << QByteArray("a\nb c\nd") << QByteArray();
        // consumir stops at the end of the first full reply. The second line stays in the buffer,
        // so a caller can tell that the server sent more than one answer.
        QTest::newRow("o que vem depois fica") << QByteArray("220 pronto\r\n250 injetado\r\n") << completa << 220
                                               << QByteArray("pronto") << QByteArray("250 injetado\r\n");
        // The finished line has already left the buffer and counts in the partial reply; "250 d"
        // has no line end yet and must wait there for more bytes.
        QTest::newRow("a meio") << QByteArray("250-a\r\n250 d") << incompleta << 250 << QByteArray("a")
                                << QByteArray("250 d");
        QTest::newRow("sem código") << QByteArray("ok\r\n") << invalida << 0 << QByteArray() << QByteArray();
        QTest::newRow("código curto") << QByteArray("25 ok\r\n") << invalida << 0 << QByteArray() << QByteArray();
        QTest::newRow("separador errado") << QByteArray("250_ok\r\n") << invalida << 0 << QByteArray() << QByteArray();
        QTest::newRow("códigos diferentes")
            << QByteArray("250-a\r\n550 b\r\n") << invalida << 250 << QByteArray("a") << QByteArray();
        // Without any line end the reader must give up once the cap is passed, otherwise a server
        // could make the buffer grow without limit.
        QTest::newRow("linha longa sem fim") << QByteArray(smtp::LeitorResposta::maximo_linha + 1, '2') << invalida << 0
                                             << QByteArray() << QByteArray(smtp::LeitorResposta::maximo_linha + 1, '2');
        // The cap holds for a finished line too: the code and its space put this one 4 bytes over.
        QTest::newRow("linha longa completa")
            << QByteArray("250 " + QByteArray(smtp::LeitorResposta::maximo_linha, 'x') + "\r\n") << invalida << 0
            << QByteArray() << QByteArray();
        // Each line ends in a hyphen form that promises another, so the reply would never finish
        // by itself; the first line past maximo_linhas makes it invalid.
        QTest::newRow("linhas a mais") << QByteArray("250-x\r\n").repeated(smtp::LeitorResposta::maximo_linhas + 1)
                                       << invalida << 250
                                       << QByteArray("x\n").repeated(smtp::LeitorResposta::maximo_linhas - 1) + "x"
                                       << QByteArray();
    }

    void resposta()
    {
        QFETCH(QByteArray, entrada);
        QFETCH(int, estado);
        QFETCH(int, codigo);
        QFETCH(QByteArray, texto);
        QFETCH(QByteArray, resto);
        smtp::LeitorResposta leitor;
        QCOMPARE(int(leitor.consumir(entrada)), estado);
        // For an invalid reply the code, text and rest of the row are not compared; the test asks
        // just for an error text.
        if (estado != int(Estado::Invalida)) {
            QCOMPARE(leitor.resposta().codigo, codigo);
            QCOMPARE(leitor.resposta().texto, texto);
            QCOMPARE(entrada, resto);
        } else {
            QVERIFY(!leitor.erro().isEmpty());
        }
    }

    // Where a read ends must not change the verdict on a line at the size
    // cap: between its CR and its LF, before its CR, or nowhere.
    void limite_da_linha_data()
    {
        QTest::addColumn<qsizetype>("tamanho"); // the line without its CR LF
        QTest::addColumn<qsizetype>("corte"); // bytes of the first read; -1: all at once
        QTest::addColumn<int>("estado");

        const qsizetype maximo = smtp::LeitorResposta::maximo_linha;
        // The longest line allowed and the shortest one refused, each delivered in three ways.
        for (const qsizetype tamanho : { maximo, maximo + 1 }) {
            const int esperado = int(tamanho > maximo ? Estado::Invalida : Estado::Completa);
            const QByteArray nome = QByteArray::number(tamanho);
            QTest::newRow(nome + " de uma vez") << tamanho << qsizetype(-1) << esperado;
            // The first read holds the line and its CR. For a line of exactly maximo bytes that is
            // maximo + 1 bytes with no LF, which must not yet count as too long, since the CR
            // belongs to the line end.
            QTest::newRow(nome + " cortada entre CR e LF") << tamanho << tamanho + 1 << esperado;
            QTest::newRow(nome + " cortada antes do CR") << tamanho << tamanho << esperado;
        }
    }

    void limite_da_linha()
    {
        QFETCH(qsizetype, tamanho);
        QFETCH(qsizetype, corte);
        QFETCH(int, estado);
        // The code and the space take 4 bytes, so the filler makes up the rest of tamanho; the
        // same 4 come off again when the text size is compared.
        const QByteArray linha = "250 " + QByteArray(tamanho - 4, 'x') + "\r\n";
        smtp::LeitorResposta leitor;
        QByteArray buffer = corte < 0 ? linha : linha.left(corte);
        Estado obtido = leitor.consumir(buffer);
        // An overlong line may be refused on the first read already. The second part is added only
        // while the reader still asks for more.
        if (corte >= 0 && obtido == Estado::Incompleta) {
            buffer += linha.mid(corte);
            obtido = leitor.consumir(buffer);
        }
        QCOMPARE(int(obtido), estado);
        if (obtido == Estado::Completa) {
            QCOMPARE(leitor.resposta().texto.size(), tamanho - 4);
        } else {
            QCOMPARE(leitor.erro(), QStringLiteral("linha de resposta demasiado longa"));
        }
    }

    // Byte by byte must give the same reply as all at once.
    void resposta_aos_bocados()
    {
        const QByteArray tudo("250-um\r\n250-dois\r\n250 três\r\n");
        smtp::LeitorResposta leitor;
        QByteArray buffer;
        for (qsizetype i = 0; i < tudo.size(); ++i) {
            buffer += tudo[i];
            // The same buffer goes in every time and the reader carries the earlier lines across
            // calls. Only the final LF may complete the reply; the cut also falls inside the two
            // bytes of "ê", which must come out whole.
            QCOMPARE(leitor.consumir(buffer), i + 1 == tudo.size() ? Estado::Completa : Estado::Incompleta);
        }
        QCOMPARE(leitor.resposta().texto, QByteArray("um\ndois\ntrês"));
    }

    void dados_data()
    {
        QTest::addColumn<QByteArray>("mensagem");
        QTest::addColumn<QByteArray>("esperado");
        // An empty message is just the terminator, with no blank line before it.
        QTest::newRow("vazia") << QByteArray() << QByteArray(".\r\n");
        QTest::newRow("termina em CRLF") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n.\r\n");
        // A missing last line end is supplied, because the closing dot must stand on a line of its
        // own.
        QTest::newRow("sem linha final") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n.\r\n");
        QTest::newRow("ponto no início") << QByteArray(".a\r\n") << QByteArray("..a\r\n.\r\n");
        QTest::newRow("linha só com ponto") << QByteArray("a\r\n.\r\nb\r\n") << QByteArray("a\r\n..\r\nb\r\n.\r\n");
        QTest::newRow("ponto a meio fica") << QByteArray("a.b\r\n. .\r\n") << QByteArray("a.b\r\n.. .\r\n.\r\n");
        // CR LF counts as one line end, a lone LF or CR as one each, and all become CR LF. After
        // "c" come a CR LF and an LF, hence one empty line; the dot before "d" then starts a line
        // and is doubled.
        QTest::newRow("LF e CR sozinhos")
            << QByteArray("a\nb\rc\r\n\n.d") << QByteArray("a\r\nb\r\nc\r\n\r\n..d\r\n.\r\n");
        // Undoubled, the inner dot would end the message early and the server would read the
        // following QUIT as a command.
        QTest::newRow("CRLF.CRLF dentro") << QByteArray("x\r\n.\r\nQUIT\r\n") << QByteArray("x\r\n..\r\nQUIT\r\n.\r\n");
    }

    void dados()
    {
        QFETCH(QByteArray, mensagem);
        QFETCH(QByteArray, esperado);
        QCOMPARE(smtp::preparar_dados(mensagem), esperado);
    }

    void nome_ehlo_data()
    {
        QTest::addColumn<QString>("maquina");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QByteArray>("esperado");
        QTest::newRow("nome simples") << "escritorio-rh"
                                      << "127.0.0.1" << QByteArray("escritorio-rh");
        QTest::newRow("nome completo") << "pc1.empresa.pt"
                                       << "127.0.0.1" << QByteArray("pc1.empresa.pt");
        // A name that is not a valid host name is replaced as a whole by the local address in
        // brackets; it is not repaired character by character.
        QTest::newRow("sublinhado") << "PC_RH"
                                    << "127.0.0.1" << QByteArray("[127.0.0.1]");
        QTest::newRow("acentos") << "secretária"
                                 << "192.168.1.4" << QByteArray("[192.168.1.4]");
        QTest::newRow("espaço") << "PC RH"
                                << "10.0.0.2" << QByteArray("[10.0.0.2]");
        QTest::newRow("hífen no fim") << "pc-"
                                      << "127.0.0.1" << QByteArray("[127.0.0.1]");
        QTest::newRow("rótulo vazio") << "pc..pt"
                                      << "127.0.0.1" << QByteArray("[127.0.0.1]");
        // A label may have at most 63 characters, so 64 is the first length refused.
        QTest::newRow("rótulo de 64") << QString(64, u'a') << "127.0.0.1" << QByteArray("[127.0.0.1]");
        QTest::newRow("vazio") << ""
                               << "127.0.0.1" << QByteArray("[127.0.0.1]");
        // An IPv4 address seen through an IPv6 socket is written in its IPv4 form, without the
        // IPv6 tag.
        QTest::newRow("IPv4 em IPv6") << ""
                                      << "::ffff:127.0.0.1" << QByteArray("[127.0.0.1]");
        // The tag "IPv6:" is followed by the address "::1", which gives three colons in a row.
        QTest::newRow("IPv6") << ""
                              << "::1" << QByteArray("[IPv6:::1]");
        // The zone names an interface of this machine and means nothing to the server, so it is
        // cut off.
        QTest::newRow("IPv6 com zona") << ""
                                       << "fe80::1%eth0" << QByteArray("[IPv6:fe80::1]");
    }

    void nome_ehlo()
    {
        QFETCH(QString, maquina);
        QFETCH(QString, local);
        QFETCH(QByteArray, esperado);
        QCOMPARE(smtp::nome_ehlo(maquina, local), esperado);
    }

    void texto_da_falha_data()
    {
        QTest::addColumn<int>("categoria");
        QTest::addColumn<QString>("esperado");
        using C = smtp::Categoria;
        QTest::newRow("autenticação") << int(C::Autenticacao) << "Autenticação falhou (SMTPAuthenticationError): x";
        QTest::newRow("não suportado") << int(C::NaoSuportado)
                                       << "Servidor não suporta o comando necessário (SMTPNotSupportedError): x";
        QTest::newRow("ligação") << int(C::Ligacao) << "Falha de ligação (SMTPConnectError): x";
        QTest::newRow("destinatário") << int(C::Destinatario) << "Destinatário rejeitado (SMTPRecipientsRefused): x";
        QTest::newRow("remetente") << int(C::Remetente) << "Remetente rejeitado (SMTPSenderRefused): x";
        QTest::newRow("dados") << int(C::Dados) << "Erro de dados (SMTPDataError): x";
        // The catch-all category carries no class name in brackets, unlike the other rows.
        QTest::newRow("inesperado") << int(C::Inesperado) << "Erro inesperado: x";
    }

    void texto_da_falha()
    {
        QFETCH(int, categoria);
        QFETCH(QString, esperado);
        QCOMPARE(smtp::texto_da_falha({ smtp::Categoria(categoria), QStringLiteral("x") }), esperado);
    }

    void descrever_data()
    {
        QTest::addColumn<int>("codigo");
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("código e texto") << 550 << QByteArray("5.1.1 User unknown") << "550 5.1.1 User unknown";
        // Without a text there must be no space left behind the code.
        QTest::newRow("sem texto") << 535 << QByteArray() << "535";
        QTest::newRow("UTF-8") << 535 << QByteArray("Senha inválida") << "535 Senha inválida";
        // Bytes that are not UTF-8 are dropped, not replaced by a substitute character: \xe1 has
        // no continuation bytes after it and \xff is not valid anywhere.
        QTest::newRow("bytes inválidos caem") << 535 << QByteArray("Senha inv\xe1lida\xff!") << "535 Senha invlida!";
        QTest::newRow("várias linhas") << 554 << QByteArray("um\ndois") << "554 um\ndois";
    }

    void descrever()
    {
        QFETCH(int, codigo);
        QFETCH(QByteArray, texto);
        QFETCH(QString, esperado);
        QCOMPARE(smtp::descrever({ codigo, texto }), esperado);
    }

    void parametros_por_omissao()
    {
        const smtp::Parametros p;
        QCOMPARE(p.tempo_limite_ms, 30000);
        QCOMPARE(p.porta_smtp, 25);
        QCOMPARE(p.porta_smtps, 465);
        QCOMPARE(p.porta_submissao, 587);
        // parametros() is shared by the whole process. This expects its untouched default, so a
        // test added to this class that changes the time-out must put it back.
        QCOMPARE(smtp::parametros().tempo_limite_ms, 30000);
    }
};

TALONIX_TEST_MAIN_CORE(TesteSmtpProtocolo)
#include "tst_smtp_protocolo.moc"
