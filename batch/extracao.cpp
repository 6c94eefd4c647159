#include "batch/extracao.h"

#include "batch/leitor_pdf.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace talonix {

namespace {

// Word characters are the underscore and every letter or number of any script;
// combining marks are not. Spelled out because engines disagree on what their
// own \w and \b cover (some releases count marks as word characters).
const QLatin1String PALAVRA("[\\p{L}\\p{N}_]");

QString _limite() { return QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(PALAVRA); }

// Every code point (surrogates aside) grouped by its simple case folding, for
// the folds of `literais` only: one pass over the code space, done once.
QHash<char32_t, QList<char32_t>> _equivalentes(const QStringList& literais)
{
    QHash<char32_t, QList<char32_t>> grupos;
    for (const QString& literal : literais) {
        for (const char32_t c : literal.toUcs4()) {
            grupos.insert(QChar::toCaseFolded(c), {});
        }
    }
    for (char32_t u = 0; u <= QChar::LastValidCodePoint; ++u) {
        if (QChar::isSurrogate(u)) {
            continue;
        }
        const auto grupo = grupos.find(QChar::toCaseFolded(u));
        if (grupo != grupos.end()) {
            grupo->append(u);
        }
    }
    return grupos;
}

// `literal` matched case-insensitively: each character becomes the class of
// all code points with the same simple case folding (so 'ſ' stands for 's'),
// whatever the engine's own caseless mode would do.
QString _sem_caixa(const QString& literal, const QHash<char32_t, QList<char32_t>>& grupos)
{
    QString padrao;
    for (const char32_t c : literal.toUcs4()) {
        padrao += u'[';
        for (const char32_t u : grupos.value(QChar::toCaseFolded(c))) {
            padrao += QStringLiteral("\\x{%1}").arg(static_cast<uint>(u), 0, 16);
        }
        padrao += u']';
    }
    return padrao;
}

#ifdef __MINGW32__
// With MinGW's runtime, a thread on which Poppler read a PDF before Qt's
// regular-expression JIT first ran left a thread-exit handler behind, and the
// program then waited forever in winpthreads as it ended: every program that
// read payslips on the review's or the run's threads. Without the JIT, Qt
// keeps no per-thread state. Poppler now runs in the reader process only, but
// the switch stays until programs that match on worker threads are seen to end
// without it. Qt reads it once, at its first match, so it is set as the program
// starts.
[[maybe_unused]] const bool sem_jit = qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif

struct Padroes {
    QRegularExpression quebra_linha;
    QRegularExpression email;
    QRegularExpression rotulo_nome;
    QRegularExpression saltar;
    QRegularExpression identificador;
    QRegularExpression letra;
};

Padroes _criar_padroes()
{
    const QStringList rotulo { QStringLiteral("Nome") };
    const QStringList saltar { QStringLiteral("NIF"), QStringLiteral("Benefici"), QStringLiteral("NISS"),
        QStringLiteral("Número"), QStringLiteral("Nº") };
    const auto grupos = _equivalentes(rotulo + saltar);
    QStringList alternativas;
    for (const QString& s : saltar) {
        alternativas << _sem_caixa(s, grupos);
    }
    const QString b = _limite();
    return Padroes {
        QRegularExpression(QStringLiteral("\\r\\n|[\\n\\r\\x{0B}\\x{0C}\\x{1C}-\\x{1E}\\x{85}\\x{2028}\\x{2029}]")),
        QRegularExpression(QStringLiteral("([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,})")),
        QRegularExpression(b + _sem_caixa(rotulo.first(), grupos) + b),
        QRegularExpression(b + QStringLiteral("(?:") + alternativas.join(u'|') + QStringLiteral(")") + b),
        QRegularExpression(b + QStringLiteral("\\p{Nd}{8,9}") + b),
        // A code-point range: also admits × and ÷, and takes no case folding.
        QRegularExpression(QStringLiteral("[A-Za-z\\x{C0}-\\x{FF}]")),
    };
}

const Padroes& _padroes()
{
    static const Padroes padroes = _criar_padroes();
    return padroes;
}

QStringList _linhas(const QString& texto)
{
    QStringList linhas;
    for (const QString& linha : texto.split(_padroes().quebra_linha)) {
        // trimmed() removes exactly the characters Unicode calls white space.
        const QString aparada = linha.trimmed();
        if (!aparada.isEmpty()) {
            linhas << aparada;
        }
    }
    return linhas;
}

// The name is on one of the five lines after a "Nome" label, skipping the
// lines of tax and social-security identifiers; a trailing identifier on the
// name's own line is cut off. The label's own line never counts.
std::optional<QString> _candidato(const QString& linha)
{
    const Padroes& p = _padroes();
    if (p.saltar.match(linha).hasMatch()) {
        return std::nullopt;
    }
    const QRegularExpressionMatch id = p.identificador.match(linha);
    const QString resto = (id.hasMatch() ? linha.left(id.capturedStart()) : linha).trimmed();
    if (!p.letra.match(resto).hasMatch()) {
        return std::nullopt;
    }
    return resto;
}

std::optional<LocalNome> _nome_funcionario(const QStringList& linhas)
{
    const qsizetype total = linhas.size();
    for (qsizetype i = 0; i < total; ++i) {
        if (!_padroes().rotulo_nome.match(linhas[i]).hasMatch()) {
            continue;
        }
        for (qsizetype j = i + 1; j <= i + 5 && j < total; ++j) {
            if (auto nome = _candidato(linhas[j])) {
                return LocalNome { i, j, *nome };
            }
        }
    }
    return std::nullopt;
}

} // namespace

DadosPdf analisar_texto(const QString& texto)
{
    DadosPdf dados;
    const QStringList linhas = _linhas(texto);
    if (linhas.size() >= 2) {
        dados.nome_empresa = linhas[1];
    }
    if (const std::optional<LocalNome> nome = _nome_funcionario(linhas)) {
        dados.nome_func = nome->nome;
    }
    const QRegularExpressionMatch email = _padroes().email.match(texto);
    if (email.hasMatch()) {
        dados.email = email.captured(1);
    }
    return dados;
}

QStringList linhas_do_texto(const QString& texto) { return _linhas(texto); }

std::optional<LocalNome> localizar_nome(const QStringList& linhas) { return _nome_funcionario(linhas); }

QStringList enderecos_no_texto(const QString& texto)
{
    QStringList enderecos;
    for (const QRegularExpressionMatch& m : _padroes().email.globalMatch(texto)) {
        enderecos << m.captured(1);
    }
    return enderecos;
}

DadosPdf extrair_dados_pdf(const QString& pdf_path)
{
    const std::atomic_bool nunca { false };
    return extrair_dados_pdf(pdf_path, nunca).value_or(DadosPdf {});
}

std::optional<DadosPdf> extrair_dados_pdf(const QString& pdf_path, const std::atomic_bool& parar)
{
    try {
        QString texto;
        const FimLeitura fim = LeitorPdf::do_fio().ler(
            pdf_path,
            [&texto](const QString& pagina) {
                texto += pagina;
                texto += u'\n';
            },
            &parar);
        if (fim == FimLeitura::Interrompido) {
            return std::nullopt;
        }
        return fim == FimLeitura::Lido ? analisar_texto(texto) : DadosPdf {};
    } catch (...) {
        // Whatever goes wrong, the file is reported as having no address.
        return DadosPdf {};
    }
}

} // namespace talonix
