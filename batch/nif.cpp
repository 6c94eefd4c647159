#include "batch/nif.h"

#include "batch/extracao.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace talonix {
namespace {

bool _ascii_digito(QChar c) { return c >= u'0' && c <= u'9'; }

// The spaces that set the groups of a NIF apart: Portuguese documents print
// "123 456 789", with an ordinary, a no-break or a thin space.
bool _separador_de_grupo(QChar c) { return c == u' ' || c == u'\u00A0' || c == u'\u2009' || c == u'\u202F'; }

// Whether a number beside the candidate reaches into it: a digit right next
// to it, or one behind a point or comma (1.234,56); for grouped digits also
// one behind a group space (a further group).
bool _ligado(const QString& linha, qsizetype junto, qsizetype alem, bool agrupado)
{
    if (junto < 0 || junto >= linha.size()) {
        return false;
    }
    const QChar c = linha[junto];
    if (c.isDigit()) {
        return true;
    }
    const bool liga = c == u'.' || c == u',' || (agrupado && _separador_de_grupo(c));
    return liga && alem >= 0 && alem < linha.size() && linha[alem].isDigit();
}

// A run of `n` ASCII digits at `i`, no more.
bool _digitos(const QString& linha, qsizetype i, qsizetype n)
{
    if (i + n > linha.size()) {
        return false;
    }
    for (qsizetype k = i; k < i + n; ++k) {
        if (!_ascii_digito(linha[k])) {
            return false;
        }
    }
    return i + n == linha.size() || !linha[i + n].isDigit();
}

// The NIF printed at `i`, with the index just past it; nullopt when none is.
std::optional<std::pair<QString, qsizetype>> _nif_em(const QString& linha, qsizetype i)
{
    const auto solto = [&](qsizetype fim, bool agrupado) {
        return !_ligado(linha, i - 1, i - 2, agrupado) && !_ligado(linha, fim, fim + 1, agrupado);
    };
    if (_digitos(linha, i, 9)) {
        return solto(i + 9, false) ? std::optional(std::pair { linha.mid(i, 9), i + 9 }) : std::nullopt;
    }
    const bool agrupado = _digitos(linha, i, 3) && i + 7 < linha.size() && _separador_de_grupo(linha[i + 3])
        && _digitos(linha, i + 4, 3) && _separador_de_grupo(linha[i + 7]) && _digitos(linha, i + 8, 3);
    if (agrupado && solto(i + 11, true)) {
        return std::pair { linha.mid(i, 3) + linha.mid(i + 4, 3) + linha.mid(i + 8, 3), i + 11 };
    }
    return std::nullopt;
}

// The distinct natural persons' NIFs of `linhas`, in order.
QStringList _nifs(const QStringList& linhas)
{
    QStringList nifs;
    for (const QString& linha : linhas) {
        for (qsizetype i = 0; i < linha.size(); ++i) {
            const auto nif = _nif_em(linha, i);
            if (nif && nif_pessoa_singular(nif->first) && !nifs.contains(nif->first)) {
                nifs << nif->first;
            }
        }
    }
    return nifs;
}

} // namespace

bool nif_pessoa_singular(const QString& nif)
{
    if (nif.size() != 9 || !std::all_of(nif.begin(), nif.end(), _ascii_digito)) {
        return false;
    }
    const auto digito = [&](int i) { return nif[i].unicode() - u'0'; };
    const bool singular = digito(0) == 1 || digito(0) == 2 || digito(0) == 3 || (digito(0) == 4 && digito(1) == 5);
    int soma = 0;
    for (int i = 0; i < 8; ++i) {
        soma += digito(i) * (9 - i);
    }
    const int resto = soma % 11;
    const int controlo = resto < 2 ? 0 : 11 - resto;
    return singular && digito(8) == controlo;
}

std::optional<QString> nif_funcionario(const QString& texto)
{
    const QStringList linhas = linhas_do_texto(texto);
    const QStringList todos = _nifs(linhas);
    if (todos.size() <= 1) {
        return todos.isEmpty() ? std::nullopt : std::optional(todos.first());
    }
    const std::optional<LocalNome> nome = localizar_nome(linhas);
    if (!nome) {
        return std::nullopt;
    }
    const qsizetype inicio = std::max<qsizetype>(0, nome->linha_rotulo - 1);
    const qsizetype fim = std::min(linhas.size() - 1, nome->linha_nome + 1);
    const QStringList no_bloco = _nifs(linhas.mid(inicio, fim - inicio + 1));
    return no_bloco.size() == 1 ? std::optional(no_bloco.first()) : std::nullopt;
}

} // namespace talonix
