#pragma once

#include <QFlags>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace talonix {

// What may be wrong with the recipient of one listed payslip; several can hold
// at once. Each is a reason for the clerk to look before the batch leaves.
enum class Sinal : unsigned {
    SemEndereco = 0x1,
    // Another listed file has the same address: a layout that prints the HR
    // department's address first, or a corrected payslip beside the old one.
    Repetido = 0x2,
    // The address is the account's own sender address.
    Remetente = 0x4,
    // Sent successfully in this session for the same month and year.
    JaEnviado = 0x8,
};
Q_DECLARE_FLAGS(Sinais, Sinal)
Q_DECLARE_OPERATORS_FOR_FLAGS(Sinais)

// The payslips sent successfully since the program started, by full path,
// trimmed month and trimmed year. Held in memory only.
class RegistoEnviados {
public:
    void registar(const QString& ficheiro, const QString& mes, const QString& ano);
    bool contem(const QString& ficheiro, const QString& mes, const QString& ano) const;

private:
    QSet<QString> chaves_;
};

// One listed file as far as it has been read.
struct Revisto {
    QString ficheiro;
    bool lido = false;
    std::optional<QString> email;
};

struct Contagem {
    int recibos = 0;
    int com_endereco = 0;
    int sem_endereco = 0;
    int repetidos = 0;
    int remetente = 0;
    int ja_enviados = 0;
};

// The flags of every file of `lista`, in its order. Files not read yet get
// none and take no part in the search for shared addresses. Addresses are
// compared without regard to case, as mail servers treat them.
QList<Sinais> sinalizar(const QList<Revisto>& lista, const QString& remetente,
    const std::function<bool(const QString& ficheiro)>& ja_enviado);

Contagem contar(const QList<Revisto>& lista, const QList<Sinais>& sinais);

// "40 recibos · 38 com endereço · 1 sem endereço · 2 com endereço repetido",
// with "· N para o próprio remetente" and "· N já enviados" only when not zero.
QString resumo_revisao(const Contagem& contagem);

// The base name of `caminho` as the boxes show it: a name longer than 48
// characters cut in the middle, "…" in the cut.
QString nome_abreviado(const QString& caminho);

// The words by which the list and the question name a flag: "sem endereço",
// "endereço repetido", "próprio remetente", "já enviado".
QString nome_do_sinal(Sinal sinal);

// What the templates of a batch lack, one sentence each: a subject or body
// left empty goes out as an anonymous-looking mail that filters take for spam.
QStringList avisos_dos_modelos(const QString& assunto, const QString& corpo);

// The question asked before a batch with flagged files or `avisos`: the
// avisos, the summary, then one "ficheiro → endereço (motivo, …)" line for
// each of the first ten flagged files in list order ("ficheiro → sem
// endereço" for one without an address; a name longer than 48 characters cut
// in the middle), then "… e mais N" for the rest.
QString texto_confirmacao(
    const QList<Revisto>& lista, const QList<Sinais>& sinais, const Contagem& contagem, const QStringList& avisos = {});

} // namespace talonix
