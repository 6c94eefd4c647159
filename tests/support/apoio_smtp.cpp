/*
 * Gives the SMTP tests a certificate authority, local servers run as Python processes, and helpers
 * that deliver mail to them and inspect what arrived. The authority comes first: its files become
 * a server's arguments or scenario, the server prints a JSON line with its port or ports, and a
 * port then goes into an account or the global SMTP parameters. Results come back through files, a
 * mailbox folder or a log of JSON lines, read afresh on request. TesteSmtp ties this to Qt Test's
 * slots and resets the global parameters between tests.
 */
#include "support/apoio_smtp.h"

#include "support/apoio.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace talonix::teste {

AutoridadeTeste::AutoridadeTeste(const QString& pasta)
    : pasta_(pasta)
{
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    // The chain stops at the first failure, and the authority comes first because emitir() signs
    // with its ca.pem and ca.key. valida_ is therefore true just when the authority and both
    // server certificates were made.
    valida_ = openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", pasta_ + "/ca.key",
                  "-out", ca(), "-days", "2", "-subj", "/CN=CA de teste", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign" })
        && emitir(QStringLiteral("servidor"), QStringLiteral("DNS:localhost,IP:127.0.0.1"))
        && emitir(QStringLiteral("alheio"), QStringLiteral("DNS:outro.example"));
}

// Takes two openssl runs: the first makes the key and a signing request, the second has the
// authority sign it. The extensions travel in a .ext file, which the signing step reads. The CN is
// merely the file name, so matching a host rests on subjectAltName.
bool AutoridadeTeste::emitir(const QString& nome, const QString& nomes_alternativos)
{
    const QString base = pasta_ + u'/' + nome;
    escrever_ficheiro(base + ".ext",
        QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
            .arg(nomes_alternativos)
            .toUtf8());
    return openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               base + ".key", "-out", base + ".csr", "-subj", "/CN=" + nome })
        && openssl({ "x509", "-req", "-in", base + ".csr", "-CA", ca(), "-CAkey", pasta_ + "/ca.key", "-CAcreateserial",
            "-out", base + ".pem", "-days", "2", "-extfile", base + ".ext" });
}

// The files are named after the defect, so a second call with the same `defeito` writes to the
// same two paths.
std::pair<QString, QString> AutoridadeTeste::com_defeito(const QString& defeito) const
{
    const QString base = pasta_ + u'/' + defeito;
    const ResultadoProcesso r = python({ script(QStringLiteral("mail/emitir_certificado.py")), defeito, ca(),
        pasta_ + QStringLiteral("/ca.key"), base + ".pem", base + ".key" });
    if (r.codigo != 0) {
        qWarning("emitir_certificado.py: %s", r.erros.constData());
        return {};
    }
    return { base + ".pem", base + ".key" };
}

bool AutoridadeTeste::openssl(const QStringList& argumentos)
{
    const ResultadoProcesso r = executar(QStringLiteral("openssl"), argumentos, {}, 60000);
    if (r.codigo != 0) {
        qWarning("openssl: %s", r.erros.constData());
        return false;
    }
    return true;
}

void AutoridadeTeste::confiar() const { confiar_na_autoridade(ca()); }

void confiar_na_autoridade(const QString& ca)
{
    // defaultConfiguration() returns a copy, so the added authority counts once the copy is set
    // back, and then for connections made afterwards.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(ca));
    QSslConfiguration::setDefaultConfiguration(tls);
}

ProcessoServidor::ProcessoServidor(const QString& caminho, const QStringList& argumentos)
    : processo_(std::make_unique<QProcess>())
{
    // The redirection must be in place before the process starts. If the temporary file cannot be
    // opened, the error output stays on QProcess's own channel and erros() has nothing to show.
    if (erros_.open()) {
        processo_->setStandardErrorFile(erros_.fileName());
    }
    iniciar_python(*processo_, QStringList { caminho } + argumentos);
    if (processo_->waitForStarted(10000)) {
        anuncio_ = proxima_linha();
    }
}

ProcessoServidor::~ProcessoServidor()
{
    // Waiting after the kill lets the owner delete the server's files next without the server
    // still writing to them.
    processo_->kill();
    processo_->waitForFinished(5000);
}

QJsonObject ProcessoServidor::proxima_linha()
{
    // Blocks without an event loop until a whole line is there. The 20 s run anew after each chunk
    // of output; a time-out or the end of the process leaves the loop, and text that is not a JSON
    // object then gives an empty one.
    while (!processo_->canReadLine() && processo_->waitForReadyRead(20000)) { }
    return QJsonDocument::fromJson(processo_->readLine()).object();
}

QByteArray ProcessoServidor::erros()
{
    // Rewinding makes each call return all the error output so far, not just what is new.
    erros_.seek(0);
    return erros_.readAll();
}

ServidorAiosmtpd::ServidorAiosmtpd(const AutoridadeTeste& ca, const QString& modo, const QStringList& contas)
{
    // The counter gives each server of this process its own folder, and the path is absolute, so a
    // later change of working directory does not lose it.
    static int servidores = 0;
    caixa_ = QDir::current().filePath(QStringLiteral("caixa_aiosmtpd%1").arg(++servidores));
    QDir().mkpath(caixa_);
    processo_ = std::make_unique<ProcessoServidor>(script(QStringLiteral("mail/servidor_aiosmtpd.py")),
        QStringList { modo, ca.certificado(), ca.chave(), caixa_ } + contas);
    porta_ = processo_->anuncio()[QStringLiteral("porta")].toInt();
    if (porta_ == 0) {
        qWarning("%s", processo_->erros().constData());
    }
}

ServidorAiosmtpd::~ServidorAiosmtpd()
{
    // The server has to stop before its folder goes, or it could still be writing a message there.
    processo_.reset();
    QDir(caixa_).removeRecursively();
}

QStringList ServidorAiosmtpd::recebidas() const
{
    QList<int> numeros;
    // Sorted as numbers because a sort by name would put 10.eml before 2.eml; chopped(4) takes off
    // ".eml".
    for (const QString& nome : QDir(caixa_).entryList({ QStringLiteral("*.eml") }, QDir::Files)) {
        numeros << nome.chopped(4).toInt();
    }
    std::sort(numeros.begin(), numeros.end());
    QStringList caminhos;
    for (const int n : numeros) {
        caminhos << caixa_ + u'/' + QString::number(n);
    }
    return caminhos;
}

QByteArray ServidorAiosmtpd::mensagem(int n) const
{
    // `n` is a position in recebidas(), not the server's number: after esvaziar() the next message
    // is 0 even if its file is 4.eml.
    return ler_ficheiro(recebidas().value(n) + QStringLiteral(".eml"));
}

QJsonObject ServidorAiosmtpd::envelope(int n) const
{
    return QJsonDocument::fromJson(ler_ficheiro(recebidas().value(n) + QStringLiteral(".json"))).object();
}

void ServidorAiosmtpd::esvaziar() const
{
    // The folder is made again at the same path because the running server was given that path at
    // its start.
    QDir(caixa_).removeRecursively();
    QDir().mkpath(caixa_);
}

QList<Registo> ler_registo(const QString& caminho)
{
    QList<Registo> registos;
    for (const QByteArray& linha : ler_ficheiro(caminho).split('\n')) {
        // The newline that ends the log leaves an empty last piece after the split.
        if (linha.isEmpty()) {
            continue;
        }
        const QJsonObject o = QJsonDocument::fromJson(linha).object();
        // Tells a record without a body (nullopt) from one whose body is empty (an empty array).
        const std::optional<QByteArray> dados = o.contains("dados")
            ? std::optional(QByteArray::fromBase64(o["dados"].toString().toLatin1()))
            : std::nullopt;
        registos.append({ o["porta"].toInt(), o["ligacao"].toInt(), o["tls"].toBool(), o["linha"].toString(), dados,
            o["leitura"].toInt(), o["hello_tls"].toBool(), o["inundacao"].toInteger(-1) });
    }
    return registos;
}

qint64 maximo_tcp(const QString& nome)
{
#ifdef Q_OS_WIN
    // Under Wine the sockets are Linux's own, and Linux's root is drive Z:.
    const QString pasta = QStringLiteral("Z:/proc/sys/net/ipv4/");
#else
    const QString pasta = QStringLiteral("/proc/sys/net/ipv4/");
#endif
    const QList<QByteArray> figuras = ler_ficheiro(pasta + nome).split('\t');
    // The figures are parted by tabs: "4096\t16384\t4194304\n" gives 4194304 once the newline is
    // trimmed. With fewer than three figures the result is 0.
    return figuras.value(2).trimmed().toLongLong();
}

ServidorRoteiro::ServidorRoteiro(const AutoridadeTeste& ca, const QJsonArray& portas)
{
    static int cenarios = 0;
    const QString nome = QDir::current().filePath(QStringLiteral("servidor_roteiro%1").arg(++cenarios));
    registo_ = nome + ".jsonl";
    // Paths written into the scenario go through caminho_partilhado(), whereas the scenario's own
    // path is passed on the command line and needs no such change.
    const QJsonObject cenario { { "cert", caminho_partilhado(ca.certificado()) },
        { "chave", caminho_partilhado(ca.chave()) }, { "registo", caminho_partilhado(registo_) }, { "vida", 300 },
        { "portas", portas } };
    escrever_ficheiro(nome + ".json", QJsonDocument(cenario).toJson());
    processo_ = std::make_unique<ProcessoServidor>(
        script(QStringLiteral("mail/servidor_roteiro.py")), QStringList { nome + ".json" });
    for (const QJsonValue porta : processo_->anuncio()["portas"].toArray()) {
        portas_ << porta.toInt();
    }
    // An empty scenario never counts as ready, nor does one for which the server announced fewer
    // ports than asked.
    pronto_ = !portas.isEmpty() && portas_.size() == portas.size();
}

std::unique_ptr<ServidorRoteiro> roteiro_no_modo(
    const AutoridadeTeste& ca, bool tls, const QJsonObject& respostas, const QJsonObject& extra)
{
    QJsonObject porta { { "tls", tls }, { "respostas", respostas } };
    // insert() replaces an existing key, so `extra` can override "tls" and "respostas" too.
    for (auto i = extra.begin(); i != extra.end(); ++i) {
        porta.insert(i.key(), i.value());
    }
    auto servidor = std::make_unique<ServidorRoteiro>(ca, QJsonArray { porta });
    // A server that failed is still returned, and its port 0 goes into the global parameters.
    // These keep the port after the server is gone, until repor_parametros_smtp() runs.
    if (!servidor->pronto()) {
        qWarning("%s", servidor->erros().constData());
    }
    (tls ? smtp::parametros().porta_smtps : smtp::parametros().porta_submissao) = servidor->porta();
    return servidor;
}

smtp::Conta conta_local(const QString& porta, const QString& remetente)
{
    smtp::Conta conta;
    // This address is among the alternative names in servidor.pem, which lets the host check pass.
    conta.servidor = QStringLiteral("127.0.0.1");
    conta.porta = porta;
    conta.utilizador = QStringLiteral("rh");
    conta.senha = QStringLiteral("segredo");
    conta.remetente = remetente;
    return conta;
}

Mensagem mensagem_de_teste() { return { "Subject: teste\r\n\r\n.linha com ponto\r\nfim\r\n", {} }; }

std::optional<QString> entregar_local(
    const QString& porta, const Mensagem& mensagem, const QString& para, const QString& remetente)
{
    const auto falha = smtp::entregar(conta_local(porta, remetente), para, mensagem).falha;
    return falha ? std::optional(smtp::texto_da_falha(*falha)) : std::nullopt;
}

std::optional<QString> entregar_local(int porta, const Mensagem& mensagem, const QString& para)
{
    return entregar_local(QString::number(porta), mensagem, para);
}

bool linha_comeca(const QList<Registo>& registos, const QString& inicio)
{
    return std::any_of(registos.begin(), registos.end(), [&](const Registo& r) { return r.linha.startsWith(inicio); });
}

void quando_receber(
    const ServidorRoteiro& servidor, const QString& inicio, QObject* contexto, std::function<void()> acao)
{
    // As a child of `contexto` the timer dies with it, which cancels the wait. `servidor` is
    // captured by reference and must outlive the timer.
    auto* vigia = new QTimer(contexto);
    QObject::connect(vigia, &QTimer::timeout, contexto, [&servidor, inicio, vigia, acao = std::move(acao)] {
        if (linha_comeca(servidor.recebido(), inicio)) {
            // Stopped before `acao` runs, so an action that spins an event loop cannot set it off
            // again. deleteLater() is needed because this lambda belongs to the timer's connection
            // and is still running.
            vigia->stop();
            vigia->deleteLater();
            acao();
        }
    });
    vigia->start(10);
}

void sem_credenciais_em_claro(const QList<Registo>& registos)
{
    // For an AUTH at index 4, records 5 and 6 must be under TLS or come from another connection. A
    // failed QVERIFY returns from this function, not from the test that called it.
    for (qsizetype i = 0; i < registos.size(); ++i) {
        if (registos[i].linha.startsWith(QStringLiteral("AUTH"))) {
            QVERIFY2(registos[i].tls, "AUTH sent before TLS");
            // The LOGIN answers follow on the same connection.
            for (qsizetype j = i + 1; j < registos.size() && j <= i + 2; ++j) {
                QVERIFY(registos[j].tls || registos[j].ligacao != registos[i].ligacao);
            }
        }
    }
}

void repor_parametros_smtp(int tempo_limite_ms)
{
    // The whole structure is reset first; the time-out set before that would be lost.
    smtp::parametros() = smtp::Parametros {};
    smtp::parametros().tempo_limite_ms = tempo_limite_ms;
}

TesteSmtp::TesteSmtp(int tempo_limite_ms, Pasta pasta)
    : tempo_limite_ms_(tempo_limite_ms)
    , pasta_(pasta)
{
}

void TesteSmtp::initTestCase()
{
    // The path is absolute, so the certificates stay reachable when init() moves a test into
    // another directory.
    ca_ = std::make_unique<AutoridadeTeste>(QDir::currentPath());
    // On failure QVERIFY returns here, so an incomplete authority is never trusted.
    QVERIFY(ca_->valida());
    ca_->confiar();
    repor_parametros_smtp(tempo_limite_ms_);
}

void TesteSmtp::init()
{
    if (pasta_ == Pasta::PorTeste) {
        dir_ = std::make_unique<DiretorioTemporario>();
    }
}

void TesteSmtp::cleanup()
{
    // Destroying the directory object takes the process back to the earlier working directory;
    // with Pasta::DoPrograma there is none and this does nothing.
    dir_.reset();
    repor_parametros_smtp(tempo_limite_ms_);
}

} // namespace talonix::teste
