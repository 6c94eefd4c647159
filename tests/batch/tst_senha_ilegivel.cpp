// A password, OAuth 2.0 session or client secret stored under a key file that
// has since gone, been replaced or damaged (or a token altered): the run says
// so and opens the settings before any connection, and the engine never logs
// in with the empty text in the password's place.
#include "apoio_lote.h"
#include "app/mainwindow.h"
#include "batch/log_envios.h"
#include "batch/motor_envio.h"
#include "gui/dialogos.h"
#include "settings/apoio_oauth.h"
#include "settings/chaves.h"
#include "settings/definicoesdialog.h"
#include "settings/ficheiro_chave.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

using namespace talonix;

namespace {

enum class Dano { KeyApagado, KeyDeOutraPasta, KeyDanificado, TokenAlterado };

const QString texto_senha = QStringLiteral(
    "A senha guardada não pode ser lida: o ficheiro .key mudou ou falta. Escreva a senha de novo em Definições.");
QString texto_sessao(const char* fornecedor)
{
    return QStringLiteral("A sessão %1 guardada não pode ser lida: o ficheiro .key mudou ou falta. Inicie sessão de "
                          "novo em Definições.")
        .arg(QString::fromUtf8(fornecedor));
}
const QString texto_segredo = QStringLiteral("O segredo do cliente Google guardado não pode ser lido: o ficheiro "
                                             ".key mudou ou falta. Escreva-o de novo em Definições.");

void por_texto(Config& cfg, std::string_view chave, const QString& texto)
{
    cfg[std::string { chave }] = texto.toStdString();
}

// A complete account on 127.0.0.1:`porta` that signs in as `autenticacao`
// says (empty: a password), every secret encrypted under the current .key.
Config conta(int porta, const QString& autenticacao)
{
    Config cfg = Config::object();
    por_texto(cfg, chaves::email_remetente, teste::remetente);
    por_texto(cfg, chaves::utilizador_smtp, teste::remetente);
    por_texto(cfg, chaves::servidor, QStringLiteral("127.0.0.1"));
    por_texto(cfg, chaves::porta, QString::number(porta));
    por_texto(cfg, chaves::senha_encriptada, autenticacao.isEmpty() ? encriptar_senha(teste::senha).token : QString());
    por_texto(cfg, chaves::assunto, QStringLiteral("Recibo {mes}/{ano}"));
    if (!autenticacao.isEmpty()) {
        por_texto(cfg, chaves::autenticacao, autenticacao);
        por_texto(cfg, chaves::id_cliente_oauth, teste::id_cliente_teste);
        por_texto(cfg, chaves::token_renovacao_encriptado, encriptar_senha(QStringLiteral("renovacao-guardada")).token);
    }
    if (autenticacao == QStringLiteral("google")) {
        por_texto(
            cfg, chaves::segredo_cliente_oauth_encriptado, encriptar_senha(QStringLiteral("segredo-google")).token);
    }
    return cfg;
}

// Breaks what reads the secret at `chave`.
void danificar(Config& cfg, Dano dano, std::string_view chave)
{
    const QString key = QString::fromLatin1(KEY_FILE);
    switch (dano) {
    case Dano::KeyApagado:
        QFile::remove(key);
        break;
    case Dano::KeyDeOutraPasta:
        QFile::remove(key);
        (void)encriptar_senha(QStringLiteral("outra")); // a fresh key, another folder's
        break;
    case Dano::KeyDanificado:
        teste::escrever_ficheiro(key, "isto não é uma chave");
        break;
    case Dano::TokenAlterado: {
        QString token = valor(cfg, chave);
        token[20] = token[20] == u'A' ? u'B' : u'A';
        por_texto(cfg, chave, token);
        break;
    }
    }
}

} // namespace

class TestSenhaIlegivel : public teste::TesteJanela {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TesteJanela::initTestCase();
        teste::repor_parametros_oauth();
    }

    void diz_e_abre_as_definicoes_sem_ligar_data();
    void diz_e_abre_as_definicoes_sem_ligar();
    void o_motor_nao_entra_sem_a_senha();
};

void TestSenhaIlegivel::diz_e_abre_as_definicoes_sem_ligar_data()
{
    QTest::addColumn<QString>("autenticacao");
    QTest::addColumn<int>("dano");
    QTest::addColumn<QString>("chave"); // the token altered
    QTest::addColumn<QString>("texto");

    const QString senha = QString::fromLatin1(chaves::senha_encriptada.data());
    QTest::newRow("senha, .key apagado") << QString() << int(Dano::KeyApagado) << senha << texto_senha;
    QTest::newRow("senha, .key de outra pasta") << QString() << int(Dano::KeyDeOutraPasta) << senha << texto_senha;
    QTest::newRow("senha, .key danificado") << QString() << int(Dano::KeyDanificado) << senha << texto_senha;
    QTest::newRow("senha, token alterado") << QString() << int(Dano::TokenAlterado) << senha << texto_senha;
    QTest::newRow("Microsoft, .key apagado")
        << QStringLiteral("microsoft") << int(Dano::KeyApagado) << QString() << texto_sessao("Microsoft 365");
    QTest::newRow("Google, .key de outra pasta")
        << QStringLiteral("google") << int(Dano::KeyDeOutraPasta) << QString() << texto_sessao("Google");
    QTest::newRow("Google, segredo do cliente alterado")
        << QStringLiteral("google") << int(Dano::TokenAlterado)
        << QString::fromLatin1(chaves::segredo_cliente_oauth_encriptado.data()) << texto_segredo;
}

void TestSenhaIlegivel::diz_e_abre_as_definicoes_sem_ligar()
{
    QFETCH(QString, autenticacao);
    QFETCH(int, dano);
    QFETCH(QString, chave);
    QFETCH(QString, texto);
    // Servers that record every connection and every token request.
    const auto smtp = teste::roteiro_no_modo(*ca_, false);
    QVERIFY2(smtp->pronto(), smtp->erros().constData());
    teste::ServidorOAuth autorizacao(*ca_);
    QVERIFY(autorizacao.valido());
    Config cfg = conta(smtp->porta(), autenticacao);
    const std::string nome_chave = chave.toStdString();
    danificar(cfg, static_cast<Dano>(dano), nome_chave);
    QVERIFY(!guardar_config(cfg));

    MainWindow janela;
    janela.mes->setText(QStringLiteral("Março"));
    janela.ano->setText(QStringLiteral("2026"));
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(1) }));
    janela.lista->addItem(dir_->caminho(QStringLiteral("ana.pdf")));
    QVERIFY(janela._validar_config());

    bool dialogo_aberto = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialogo = qobject_cast<DefinicoesDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialogo);
        dialogo_aberto = true;
        QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 }); // the warning came first
        dialogo->reject();
    });
    janela.enviar_todos();
    if (janela.a_enviar()) {
        QVERIFY(teste::esperar_fim(janela));
    }

    const auto& mensagens = simulacao_->mensagens();
    QVERIFY(!mensagens.empty());
    QCOMPARE(mensagens[0].tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(mensagens[0].titulo, QStringLiteral("Erro"));
    QCOMPARE(mensagens[0].texto, texto);
    QCOMPARE(mensagens.size(), std::size_t { 1 });
    QVERIFY(dialogo_aberto);
    QCOMPARE(smtp->recebido().size(), 0);
    QCOMPARE(autorizacao.registo().size(), 0);
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(LOG_FILE)));
}

void TestSenhaIlegivel::o_motor_nao_entra_sem_a_senha()
{
    // The key changed after the window's check: the run itself refuses too.
    const auto smtp = teste::roteiro_no_modo(*ca_, false);
    QVERIFY2(smtp->pronto(), smtp->erros().constData());
    Config cfg = conta(smtp->porta(), {});
    danificar(cfg, Dano::KeyDeOutraPasta, {});
    QVERIFY(teste::escrever_pdf(QStringLiteral("ana.pdf"), { teste::recibo_exemplo(1) }));
    MotorEnvio motor(
        { { dir_->caminho(QStringLiteral("ana.pdf")) }, cfg, QStringLiteral("Março"), QStringLiteral("2026") });
    std::optional<Resumo> resumo;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) { resumo = r; });

    motor.correr();

    QVERIFY(resumo);
    QCOMPARE(int(resumo->fim), int(Resumo::Fim::LoginRecusado));
    QCOMPARE(resumo->motivo,
        QStringLiteral("Erro inesperado: a senha guardada não pode ser lida: o ficheiro .key mudou ou falta"));
    QCOMPARE(resumo->nao_tentados(), 1);
    QCOMPARE(smtp->recebido().size(), 0);
}

TALONIX_TEST_MAIN(TestSenhaIlegivel)
#include "tst_senha_ilegivel.moc"
