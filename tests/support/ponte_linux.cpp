// Windows side of ponte_linux.py: a test program under Wine starts this instead of a
// Linux program (python3, openssl, qpdf), and the relay on the Linux side runs it.
// Wine alone would start the Linux program detached, without its standard streams
// and its exit code. Usage: ponte_linux <program> <arguments...>, with the relay's
// port in TALONIX_PONTE.
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <winsock2.h>

#include <windows.h>

#include <array>
#include <cstdio>
#include <thread>

namespace {

enum Tipo : char { entrada = 0, saida = 1, erros = 2, fim = 3 };

bool enviar(SOCKET s, const QByteArray& dados)
{
    for (qsizetype feito = 0; feito < dados.size();) {
        const int n = send(s, dados.constData() + feito, static_cast<int>(dados.size() - feito), 0);
        if (n <= 0) {
            return false;
        }
        feito += n;
    }
    return true;
}

bool receber(SOCKET s, char* destino, int tamanho)
{
    for (int feito = 0; feito < tamanho;) {
        const int n = recv(s, destino + feito, tamanho - feito, 0);
        if (n <= 0) {
            return false;
        }
        feito += n;
    }
    return true;
}

bool enviar_quadro(SOCKET s, Tipo tipo, const QByteArray& dados)
{
    const auto n = static_cast<quint32>(dados.size());
    const char cabecalho[5] = { tipo, static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
        static_cast<char>(n) };
    return enviar(s, QByteArray(cabecalho, 5) + dados);
}

void escrever(DWORD canal, const QByteArray& dados)
{
    DWORD escritos = 0;
    WriteFile(GetStdHandle(canal), dados.constData(), static_cast<DWORD>(dados.size()), &escritos, nullptr);
}

// Our stdin, frame by frame, then an empty frame for its end.
void copiar_entrada(SOCKET s)
{
    std::array<char, 65536> bloco {};
    DWORD lidos = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), bloco.data(), static_cast<DWORD>(bloco.size()), &lidos, nullptr)
        && lidos > 0) {
        if (!enviar_quadro(s, entrada, QByteArray(bloco.data(), lidos))) {
            return;
        }
    }
    enviar_quadro(s, entrada, {});
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList argumentos = QCoreApplication::arguments().mid(1);
    const int porta = qEnvironmentVariableIntValue("TALONIX_PONTE");
    if (argumentos.isEmpty() || porta <= 0) {
        escrever(STD_ERROR_HANDLE, "ponte_linux: TALONIX_PONTE or the program is missing\n");
        return 127;
    }

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in endereco {};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(static_cast<u_short>(porta));
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
        escrever(STD_ERROR_HANDLE, "ponte_linux: the relay does not answer\n");
        return 127;
    }
    const QJsonObject pedido { { "argv", QJsonArray::fromStringList(argumentos) }, { "cwd", QDir::currentPath() } };
    if (!enviar(s, QJsonDocument(pedido).toJson(QJsonDocument::Compact) + '\n')) {
        return 127;
    }
    // Left blocked in ReadFile when the program ends first; the process exit ends it.
    std::thread(copiar_entrada, s).detach();

    std::array<char, 5> cabecalho {};
    while (receber(s, cabecalho.data(), 5)) {
        const auto n = static_cast<int>((static_cast<quint32>(static_cast<unsigned char>(cabecalho[1])) << 24)
            | (static_cast<quint32>(static_cast<unsigned char>(cabecalho[2])) << 16)
            | (static_cast<quint32>(static_cast<unsigned char>(cabecalho[3])) << 8)
            | static_cast<unsigned char>(cabecalho[4]));
        QByteArray dados(n, Qt::Uninitialized);
        if (!receber(s, dados.data(), n)) {
            break;
        }
        switch (cabecalho[0]) {
        case saida:
            escrever(STD_OUTPUT_HANDLE, dados);
            break;
        case erros:
            escrever(STD_ERROR_HANDLE, dados);
            break;
        case fim:
            std::fflush(nullptr);
            ExitProcess(static_cast<UINT>(dados.toInt()));
        default:
            break;
        }
    }
    escrever(STD_ERROR_HANDLE, "ponte_linux: the relay closed the connection\n");
    return 127;
}
