// The batch run through the real code: settings saved by the settings dialog,
// payslips drawn by the test, delivery to aiosmtpd over TLS that only this test
// trusts, and the send log on disk.
#include "app/mainwindow.h"
#include "batch/apoio_lote.h"
#include "batch/log_envios.h"
#include "mail/smtp.h"
#include "settings/definicoesdialog.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"
#include "support/pdf.h"
#include "support/teclado.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

using namespace talonix;
using teste::coluna;
using teste::linha;
using teste::linhas_do_log;

namespace {
using Mensagens = std::vector<dialogos::Mensagem>;
} // namespace

// One mail server serves all the tests and is emptied before each, so message numbers start at 0
// in every test. The window, the dialog answers and the working folder come through the base
// class.
class TestEnviarTodos : public teste::TesteJanela {
    Q_OBJECT

    std::unique_ptr<teste::ServidorAiosmtpd> servidor_;
    // Holds 0 until initTestCase() has started the server. The tests pass it to the settings they
    // save.
    int porta_ = 0;

    // The messages received since the test began, in arrival order.
    QStringList recebidas() const { return servidor_->recebidas(); }

    // The n-th received message (from 0) as a mail client reads it.
    QJsonObject lida(int n) const
    {
        // A Python script decodes the message, so the check does not rest on the program's own
        // mail code. If its output is not JSON, the result is an empty object and the comparisons
        // on it fail.
        const auto python
            = teste::python({ teste::script(QStringLiteral("mail/ler_mensagem.py")) }, servidor_->mensagem(n));
        return QJsonDocument::fromJson(python.saida).object();
    }

    // The sender and recipients given in the SMTP dialogue, which is what decides delivery. They
    // are separate from the headers that lida() reads.
    QJsonObject envelope(int n) const { return servidor_->envelope(n); }

    // Runs `acao` on every step of the progress bar during the run.
    static void em_cada_ficheiro(MainWindow& janela, std::function<void(int)> acao)
    {
        // Qt runs the action inside setValue(), in the middle of the run, and only when the value
        // really changes. Using the bar as the context object ends the connection when the bar is
        // destroyed.
        QObject::connect(janela.progress, &QProgressBar::valueChanged, janela.progress, std::move(acao));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The base class version is hidden by this one, so it has to be called by name, and before
        // *ca_ is used below. The server is set to STARTTLS and to one login, the sender and
        // password that the tests use.
        TesteJanela::initTestCase();
        servidor_ = std::make_unique<teste::ServidorAiosmtpd>(
            *ca_, QStringLiteral("starttls"), QStringList { teste::remetente + u':' + teste::senha });
        porta_ = servidor_->porta();
        // A server that did not start fails the whole test class here, with its own error output
        // as the message.
        QVERIFY2(servidor_->pronto(), servidor_->erros().constData());
    }

    void init()
    {
        // Hidden by this function in the same way, so it is called explicitly before the server's
        // earlier messages are thrown away.
        TesteJanela::init();
        servidor_->esvaziar();
    }

    // Stops the server once the last test is over, and not only when the test object itself is
    // destroyed.
    void cleanupTestCase() { servidor_.reset(); }

    void lote_completo();
    void progresso_data();
    void progresso();
    void validar_config_data();
    void validar_config();
    void definicoes_incompletas_abrem_o_dialogo_e_nao_enviam();
    void mes_ou_ano_em_falta_data();
    void mes_ou_ano_em_falta();
    void lista_vazia();
    void log_que_nao_abre_nao_deixa_enviar();
    void lote_ignora_o_que_o_utilizador_muda();
    void nomes_fora_da_pagina_de_codigo_do_windows();
#ifdef Q_OS_WIN
    // The declaration and the definition are under the same condition. Elsewhere the slot does not
    // exist, so Qt Test does not list it as skipped.
    void log_aberto_noutro_programa_nao_deixa_enviar();
#endif
};

void TestEnviarTodos::lote_completo()
{
    // Good and bad files alternate below, so the test also shows that a failure does not stop the
    // files after it.
    auto janela = janela_configurada(porta_);
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(1) }));
    // A proper PDF with text but no address in it.
    QVERIFY(teste::escrever_pdf(QStringLiteral("sem endereço.pdf"),
        { { { linha(QStringLiteral("Recibo")), linha(QStringLiteral("Empresa Exemplo, Lda")) } } }));
    // Not a PDF at all. It ends with the same reason as the file above, so the summary does not
    // tell the two cases apart.
    teste::escrever_sem_pdf(QStringLiteral("texto.pdf"));
    QVERIFY(teste::escrever_pdf(QStringLiteral("bruno.pdf"), { teste::recibo_exemplo(2) }));
    const QStringList ficheiros { dir_->caminho(QStringLiteral("ana.pdf")),
        dir_->caminho(QStringLiteral("sem endereço.pdf")), dir_->caminho(QStringLiteral("texto.pdf")),
        dir_->caminho(QStringLiteral("bruno.pdf")) };
    janela->lista->addItems(ficheiros);
    // The answer is set before the click, because the question comes up while the run is getting
    // started and the test has no chance to step in then.
    simulacao_->responder_pergunta(dialogos::Botao::Sim); // the two files without address

    QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
    // The click returns while the run is still going, so the results may only be read after
    // esperar_fim().
    QVERIFY(janela->a_enviar());
    QVERIFY(teste::esperar_fim(*janela));

    const Mensagens& mensagens = simulacao_->mensagens();
    // Exactly two dialogs, the question and the summary: one question covers both files that lack
    // an address.
    QCOMPARE(mensagens.size(), std::size_t { 2 });
    QCOMPARE(mensagens[0].tipo, dialogos::Mensagem::Tipo::Pergunta);
    // Failures make the summary a warning that names each and says where the log is.
    QCOMPARE(mensagens[1].tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(mensagens[1].titulo, QStringLiteral("Resumo"));
    // The failures keep the order of the list and show the bare file name, although the list holds
    // full paths.
    QCOMPARE(mensagens[1].texto,
        QStringLiteral("Enviados: 2\nFalhados: 2\n\n"
                       "sem endereço.pdf — Email não encontrado no PDF\n"
                       "texto.pdf — Email não encontrado no PDF\n\n")
            + teste::linha_do_registo());
    // The bar counts files dealt with, not messages sent, so it reaches 100 with half of them
    // failed.
    QCOMPARE(janela->progress->value(), 100);
    QVERIFY(janela->btn_enviar->isEnabled() && janela->btn_sel->isEnabled() && janela->btn_conf->isEnabled());
    // During the run this button reads "Parar", so its label has to be put back along with the
    // enabled state. The helper takes out the shortcut mark before comparing.
    QCOMPARE(teste::sem_atalho(janela->btn_enviar->text()), QStringLiteral("Enviar Emails"));
    QCOMPARE(janela->statusBar()->currentMessage(), QString());
    QCOMPARE(janela->lista->count(), 4);
    // The field keeps its surrounding spaces, while the subject and body below read "Março". The
    // trimming is done on the value used, not on what the user typed.
    QCOMPARE(janela->mes->text(), QStringLiteral(" Março "));

    const auto linhas = linhas_do_log();
    // Failed files get a row too, so the log accounts for the whole list.
    QCOMPARE(linhas.size(), 4);
    QCOMPARE(coluna(linhas, 1),
        (QStringList { QStringLiteral("ana.pdf"), QStringLiteral("sem endereço.pdf"), QStringLiteral("texto.pdf"),
            QStringLiteral("bruno.pdf") }));
    // A file without an address has "-" here and not an empty cell, so the columns stay filled.
    QCOMPARE(coluna(linhas, 2),
        (QStringList { QStringLiteral("funcionario1@empresa.pt"), QStringLiteral("-"), QStringLiteral("-"),
            QStringLiteral("funcionario2@empresa.pt") }));
    QCOMPARE(coluna(linhas, 3),
        (QStringList { QStringLiteral("Sucesso"), QStringLiteral("Falhou"), QStringLiteral("Falhou"),
            QStringLiteral("Sucesso") }));
    const QString sem_email = QStringLiteral("Email não encontrado no PDF");
    QCOMPARE(coluna(linhas, 4),
        (QStringList { QStringLiteral("Enviado"), sem_email, sem_email, QStringLiteral("Enviado") }));

    // Each payslip went to the address inside it, in list order, with its own PDF.
    QCOMPARE(recebidas().size(), 2);
    // Comparing the whole array also proves that there is no second recipient. A payslip must
    // reach one employee only.
    QCOMPARE(envelope(0)[QStringLiteral("para")].toArray(), QJsonArray { QStringLiteral("funcionario1@empresa.pt") });
    QCOMPARE(envelope(1)[QStringLiteral("para")].toArray(), QJsonArray { QStringLiteral("funcionario2@empresa.pt") });
    QCOMPARE(envelope(0)[QStringLiteral("de")].toString(), teste::remetente);
    const QJsonObject primeira = lida(0);
    QCOMPARE(
        primeira[QStringLiteral("assunto")].toString(), QStringLiteral("Recibo Março/2026 - Funcionário 1 Exemplo"));
    // Part 0 is the text and part 1 the attachment, and the indexes below rely on that order.
    const QJsonArray partes = primeira[QStringLiteral("partes")].toArray();
    QCOMPARE(partes.size(), 2);
    // The placeholders in the saved body are filled from this PDF and from the month and year.
    // Lines end in CRLF, as mail requires.
    QCOMPARE(partes[0][QStringLiteral("conteudo")].toString(),
        QStringLiteral("Olá Funcionário 1 Exemplo,\r\nsegue o recibo de Março de 2026.\r\n"));
    QCOMPARE(partes[1][QStringLiteral("nome_ficheiro")].toString(), QStringLiteral("ana.pdf"));
    // The script gives the attachment in base64, so comparing it with the encoded file checks it
    // byte for byte.
    QCOMPARE(partes[1][QStringLiteral("conteudo")].toString().toLatin1(),
        teste::ler_ficheiro(QStringLiteral("ana.pdf")).toBase64());
    // The second message has its own name in the subject, so nothing from the first file is
    // carried over.
    QCOMPARE(
        lida(1)[QStringLiteral("assunto")].toString(), QStringLiteral("Recibo Março/2026 - Funcionário 2 Exemplo"));
}

void TestEnviarTodos::progresso_data()
{
    QTest::addColumn<int>("ficheiros");
    QTest::addColumn<QList<int>>("valores");
    // The percentage is cut, not rounded: 2 of 3 is 66.67 and shows as 66.
    QTest::newRow("3 ficheiros") << 3 << QList<int> { 33, 66, 100 };
    QList<int> cem;
    for (int i = 1; i <= 100; ++i) {
        // Three steps fall one short, because the division is done in floating point and then cut.
        // 29 / 100 * 100 gives 28.999999999999996, which becomes 28. In the same way 57 becomes 56
        // and 58 becomes 57.
        cem << (i == 29 ? 28 : i == 57 ? 56 : i == 58 ? 57 : i);
    }
    QTest::newRow("100 ficheiros: 29 de 100 mostra 28") << 100 << cem;
}

void TestEnviarTodos::progresso()
{
    QFETCH(int, ficheiros);
    QFETCH(QList<int>, valores);

    auto janela = janela_configurada(porta_);
    for (int i = 0; i < ficheiros; ++i) {
        const QString nome = QStringLiteral("f%1.pdf").arg(i);
        // Files that are not PDFs fail without any mail being sent, so a hundred of them test the
        // counting alone.
        teste::escrever_sem_pdf(nome);
        janela->lista->addItem(dir_->caminho(nome));
    }
    QList<int> vistos;
    // Connected before the run so that the first step is not missed. No 0 is expected in the list,
    // as the bar already stands there.
    em_cada_ficheiro(*janela, [&](int valor) { vistos << valor; });
    // One answer is enough for the whole list, even with a hundred files flagged.
    simulacao_->responder_pergunta(dialogos::Botao::Sim);
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    // setValue only signals a change, so equal neighbours would hide a step.
    QList<int> esperados;
    // The expected values are thinned in the same way as the signals. In the long row 28 and 56
    // each come twice in a row, so 98 values are left of the 100.
    for (int v : valores) {
        if (esperados.isEmpty() || esperados.last() != v) {
            esperados << v;
        }
    }
    QCOMPARE(vistos, esperados);
    // The log still has a row for each file, while the summary below names ten at most.
    QCOMPARE(linhas_do_log().size(), ficheiros);
    // The first ten failures by name, the rest counted.
    QString esperado = QStringLiteral("Enviados: 0\nFalhados: %1\n").arg(ficheiros);
    // With 3 files this lists f0 to f2 and no closing line. With 100 it lists f0 to f9 and then "…
    // e mais 90".
    for (int i = 0; i < std::min(ficheiros, 10); ++i) {
        esperado += QStringLiteral("\nf%1.pdf — Email não encontrado no PDF").arg(i);
    }
    if (ficheiros > 10) {
        esperado += QStringLiteral("\n… e mais %1").arg(ficheiros - 10);
    }
    QCOMPARE(simulacao_->mensagens().back().texto, esperado + QStringLiteral("\n\n") + teste::linha_do_registo());
    QVERIFY(recebidas().isEmpty());
}

void TestEnviarTodos::validar_config_data()
{
    // The raw bytes of the settings file go in, so keys that are missing, blank or of another type
    // can be written as they would stand on disk.
    QTest::addColumn<QByteArray>("ficheiro");
    QTest::addColumn<bool>("valida");
    // These keys are present but blank in the valid row, which shows that they are not required.
    const QByteArray resto = R"("utilizador_smtp":"","nome_remetente":"","assunto":"","corpo":"")";
    QTest::newRow("completa") << QByteArray(
        R"({"email_remetente":"a@b.pt","servidor":"s","porta":"587","senha_encriptada":"x",)" + resto + "}")
                              << true;
    // Only emptiness is checked, so a single space passes. The optional keys are missing
    // altogether here, and the settings still count as complete.
    QTest::newRow("espacos contam como valor")
        << QByteArray(R"({"email_remetente":" ","servidor":" ","porta":" ","senha_encriptada":" "})") << true;
    // A null array stands for no file on disk, which is not the same as an empty file.
    QTest::newRow("sem ficheiro") << QByteArray() << false;
    // From here each row leaves out or blanks one of the four required keys and keeps the other
    // three, so only that key can cause the refusal.
    QTest::newRow("sem email_remetente") << QByteArray(R"({"servidor":"s","porta":"587","senha_encriptada":"x"})")
                                         << false;
    QTest::newRow("servidor vazio") << QByteArray(
        R"({"email_remetente":"a","servidor":"","porta":"587","senha_encriptada":"x"})")
                                    << false;
    QTest::newRow("sem porta") << QByteArray(R"({"email_remetente":"a","servidor":"s","senha_encriptada":"x"})")
                               << false;
    QTest::newRow("senha vazia") << QByteArray(
        R"({"email_remetente":"a","servidor":"s","porta":"587","senha_encriptada":""})")
                                 << false;
    // The port is also accepted as a JSON number and not only as text.
    QTest::newRow("porta numero") << QByteArray(
        R"({"email_remetente":"a","servidor":"s","porta":25,"senha_encriptada":"x"})")
                                  << true;
}

void TestEnviarTodos::validar_config()
{
    QFETCH(QByteArray, ficheiro);
    QFETCH(bool, valida);
    // Written before the window is built, because this test does not ask the window to load its
    // settings again.
    if (!ficheiro.isNull()) {
        teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE), ficheiro);
    }
    const MainWindow janela;
    QCOMPARE(janela._validar_config(), valida);
}

void TestEnviarTodos::definicoes_incompletas_abrem_o_dialogo_e_nao_enviam()
{
    // Built directly and not through janela_configurada(), so no settings have been saved. The
    // month, the year and a good PDF are supplied, which leaves the settings as the only reason to
    // stop.
    MainWindow janela;
    janela.mes->setText(QStringLiteral("Março"));
    janela.ano->setText(QStringLiteral("2026"));
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(1) }));
    janela.lista->addItem(dir_->caminho(QStringLiteral("ana.pdf")));

    // The user completes and saves the settings in the dialog the run opens.
    bool dialogo_aberto = false;
    // The dialog is modal and holds up enviar_todos() until it is closed, so the code that fills
    // it must be queued first. It then runs from the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        auto* dialogo = qobject_cast<DefinicoesDialog*>(QApplication::activeModalWidget());
        // Inside the lambda a failed check only leaves the lambda. The flag set after it lets the
        // test body confirm that the dialog was really reached.
        QVERIFY(dialogo);
        dialogo_aberto = true;
        QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 }); // the warning came first
        teste::guardar_definicoes(*dialogo, porta_);
    });
    janela.enviar_todos();

    QVERIFY(dialogo_aberto);
    const Mensagens& mensagens = simulacao_->mensagens();
    // One message is the warning and the other is the dialog's own confirmation of the save. A
    // resumed run would have added a summary.
    QCOMPARE(mensagens.size(), std::size_t { 2 });
    QCOMPARE(mensagens[0].tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(mensagens[0].titulo, QStringLiteral("Erro"));
    QCOMPARE(mensagens[0].texto, QStringLiteral("Definições de conta de email incorretas."));
    QCOMPARE(mensagens[1].titulo, QStringLiteral("Guardado"));
    QVERIFY(janela._validar_config()); // reloaded after the save...
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(LOG_FILE))); // ...but the run did not resume
    QVERIFY(recebidas().isEmpty());
    QCOMPARE(janela.progress->value(), 0);
}

void TestEnviarTodos::mes_ou_ano_em_falta_data()
{
    QTest::addColumn<QString>("mes");
    QTest::addColumn<QString>("ano");
    // A month made only of spaces counts as missing, unlike the settings, where a space passes as
    // a value.
    QTest::newRow("mes so com espacos") << QStringLiteral("   ") << QStringLiteral("2026");
    QTest::newRow("ano vazio") << QStringLiteral("Março") << QString();
}

void TestEnviarTodos::mes_ou_ano_em_falta()
{
    QFETCH(QString, mes);
    QFETCH(QString, ano);
    auto janela = janela_configurada(porta_);
    // Replaces the valid values that the configured window starts with. Each row spoils only one
    // of the two fields.
    janela->mes->setText(mes);
    janela->ano->setText(ano);
    // This file is not created. The run has to stop at the month and year check, before its
    // content matters.
    janela->lista->addItem(dir_->caminho(QStringLiteral("a.pdf")));
    janela->enviar_todos();
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(simulacao_->mensagens()[0].titulo, QStringLiteral("Aviso"));
    QCOMPARE(simulacao_->mensagens()[0].texto, QStringLiteral("Indique o mês e o ano."));
    // The refusal comes before the log is touched, so not even an empty file is left behind.
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(LOG_FILE)));
}

void TestEnviarTodos::lista_vazia()
{
    auto janela = janela_configurada(porta_);
    janela->enviar_todos();
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    // An empty list is reported as information and not as a warning, and the log is again left
    // uncreated.
    QCOMPARE(simulacao_->mensagens()[0].tipo, dialogos::Mensagem::Tipo::Informacao);
    QCOMPARE(simulacao_->mensagens()[0].titulo, QStringLiteral("Info"));
    QCOMPARE(simulacao_->mensagens()[0].texto, QStringLiteral("Nenhum PDF selecionado."));
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(LOG_FILE)));
}

void TestEnviarTodos::log_que_nao_abre_nao_deixa_enviar()
{
    auto janela = janela_configurada(porta_);
    // The payslip itself is good, so the log is the only thing that can stop this run.
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(1) }));
    janela->lista->addItem(dir_->caminho(QStringLiteral("ana.pdf")));
    // A directory in the log's place cannot be opened, even by root.
    QVERIFY(QDir().mkdir(QString::fromLatin1(LOG_FILE)));
    QVERIFY(teste::esperar_revisao(*janela)); // the log is checked after the review's question

    janela->enviar_todos();

    // No question comes first, since the file has an address. There is also no wait for an end,
    // because the run is refused before it starts.
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    const auto& aviso = simulacao_->mensagens()[0];
    QCOMPARE(aviso.tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(aviso.titulo, QStringLiteral("Erro"));
    QCOMPARE(aviso.texto,
        QStringLiteral("Não foi possível escrever em log_envios.csv: o ficheiro é uma pasta\n"
                       "Feche o ficheiro noutros programas e tente de novo."));
    // Nothing may be sent when the result could not be recorded afterwards.
    QVERIFY(recebidas().isEmpty());
    QCOMPARE(janela->progress->value(), 0);
}

void TestEnviarTodos::lote_ignora_o_que_o_utilizador_muda()
{
    auto janela = janela_configurada(porta_);
    for (int i = 1; i <= 3; ++i) {
        const QString nome = QStringLiteral("r%1.pdf").arg(i);
        // All three payslips are good, so the run must send three messages whatever happens to the
        // window meanwhile.
        QVERIFY(teste::escrever_pdf(nome, { teste::recibo_exemplo(i) }));
        janela->lista->addItem(dir_->caminho(nome));
    }
    // Gathers the result over all the steps: once false it stays false, so a single wrong step is
    // enough to fail the check after the run.
    bool desativados = true;
    em_cada_ficheiro(*janela, [&](int) {
        // The send button stays enabled because it now serves to stop the run. The state must
        // still hold at the last step, so the controls are given back only after the bar reaches
        // 100.
        desativados = desativados && !janela->btn_sel->isEnabled() && !janela->btn_conf->isEnabled()
            && janela->btn_enviar->isEnabled()
            && teste::sem_atalho(janela->btn_enviar->text()) == QStringLiteral("Parar");
        // What the user could do between two files.
        janela->lista->clear();
        // The first step comes after the first file, so files two and three prove the point. If
        // the run read the window again, the list would be empty, the account gone and the month
        // "Abril".
        janela->config = Config::object();
        janela->mes->setText(QStringLiteral("Abril"));
    });
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    QVERIFY(desativados);
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 }); // nothing flagged, nothing asked
    QVERIFY(janela->btn_enviar->isEnabled() && janela->btn_sel->isEnabled() && janela->btn_conf->isEnabled());
    // With no failures the summary has neither the list of names nor the line that says where the
    // log is.
    QCOMPARE(simulacao_->mensagens().back().texto, QStringLiteral("Enviados: 3\nFalhados: 0"));
    QCOMPARE(recebidas().size(), 3);
    // The month and account as they were when the run started.
    QCOMPARE(
        lida(2)[QStringLiteral("assunto")].toString(), QStringLiteral("Recibo Março/2026 - Funcionário 3 Exemplo"));
}

// Windows keeps file names in UTF-16; these characters are in no ANSI code page
// that also has "ç", so any narrow-character file call on the way loses them.
void TestEnviarTodos::nomes_fora_da_pagina_de_codigo_do_windows()
{
    const QString pasta = dir_->caminho(QStringLiteral("Salários Ŝ ω"));
    const QString nome = QStringLiteral("Recibo Ŵ ção.pdf");
    QVERIFY(QDir().mkdir(pasta));
    // Must come before the configured window is made: the settings, the key and the log use paths
    // relative to the current folder, and so does the PDF written below.
    QVERIFY(QDir::setCurrent(pasta));
    auto janela = janela_configurada(porta_);
    QVERIFY(teste::escrever_pdf(nome, { teste::recibo_exemplo(1) }));
    // The full path goes into the list, so the folder's unusual characters take part in opening
    // the file, not just those of its name.
    janela->lista->addItem(QDir(pasta).filePath(nome));

    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].texto, QStringLiteral("Enviados: 1\nFalhados: 0"));
    const auto linhas = linhas_do_log();
    QCOMPARE(linhas.size(), 1);
    // The log is the first place where the name must come back unchanged. The attachment name and
    // its content are checked next.
    QCOMPARE(linhas[0].value(1), nome);
    QCOMPARE(linhas[0].value(3), QStringLiteral("Sucesso"));
    const QJsonArray partes = lida(0)[QStringLiteral("partes")].toArray();
    QCOMPARE(partes[1][QStringLiteral("nome_ficheiro")].toString(), nome);
    // Equal bytes show that the file was really opened by this name and read whole.
    QCOMPARE(partes[1][QStringLiteral("conteudo")].toString().toLatin1(), teste::ler_ficheiro(nome).toBase64());
    // The settings, the key and the log stay in that folder.
    QCOMPARE(
        QDir(pasta).entryList({ QStringLiteral("config.json"), QStringLiteral(".key"), QString::fromLatin1(LOG_FILE) },
            QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList { QStringLiteral(".key"), QStringLiteral("config.json"), QString::fromLatin1(LOG_FILE) }));
}

#ifdef Q_OS_WIN
// Excel keeps an open CSV readable by others but not writable: the batch must stop
// before it sends anything it could not record.
void TestEnviarTodos::log_aberto_noutro_programa_nao_deixa_enviar()
{
    auto janela = janela_configurada(porta_);
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(1) }));
    janela->lista->addItem(dir_->caminho(QStringLiteral("ana.pdf")));
    QVERIFY(teste::esperar_revisao(*janela)); // the log is checked after the review's question
    // Creates the log beforehand, as the helper needs a file to hold. An empty result means there
    // was no error.
    QCOMPARE(preparar_log(), std::nullopt);
    const QByteArray antes = teste::ler_ficheiro(QString::fromLatin1(LOG_FILE));
    QProcess excel;
    // A small helper program stands in for the spreadsheet and holds the log open from another
    // process. It is looked for next to the test executable.
    excel.start(QCoreApplication::applicationDirPath() + QStringLiteral("/segurar_ficheiro.exe"),
        { QString::fromLatin1(LOG_FILE) });
    // Wait until the helper reports that it has the file. Without this the run could start before
    // the file is held and would succeed.
    QVERIFY2(excel.waitForReadyRead(20000), qPrintable(excel.errorString()));
    QCOMPARE(excel.readLine(), QByteArray("aberto\n"));

    janela->enviar_todos();
    // Closing the helper's input lets it end. This comes after the attempt, so the log is held the
    // whole time the run tries to open it.
    excel.closeWriteChannel();
    QVERIFY(excel.waitForFinished());

    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    const auto& aviso = simulacao_->mensagens()[0];
    QCOMPARE(aviso.tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(aviso.titulo, QStringLiteral("Erro"));
    // The reason names the other program, unlike the case of a folder in the log's place, while
    // the advice on the second line is the same.
    QCOMPARE(aviso.texto,
        QStringLiteral("Não foi possível escrever em log_envios.csv: o ficheiro está a ser usado por outro programa\n"
                       "Feche o ficheiro noutros programas e tente de novo."));
    QVERIFY(recebidas().isEmpty());
    QCOMPARE(janela->progress->value(), 0);
    // Read only after the helper has ended. The refused run must leave the existing log exactly as
    // it was, with no row added.
    QCOMPARE(teste::ler_ficheiro(QString::fromLatin1(LOG_FILE)), antes);
}
#endif

// As the class has Q_OBJECT and lives in a .cpp, the .moc include has to follow its definition.
TALONIX_TEST_MAIN(TestEnviarTodos)
#include "tst_enviar_todos.moc"
