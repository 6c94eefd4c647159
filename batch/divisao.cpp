/*
 * Gathers page texts into payslips in two passes. The first reads the name and addresses of every
 * page, because whether the file carries several names, and which addresses are shared, can be
 * known only from all of them. The second walks the pages with one EmMao in hand: comeca_outro is
 * asked about a page before juntar adds it, since juntar changes what the next answer compares
 * with.
 */
#include "batch/divisao.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace talonix {
namespace {

QString _nome_comparavel(const QString& nome) { return nome.simplified().toCaseFolded(); }

QString _endereco_comparavel(const QString& endereco) { return endereco.toCaseFolded(); }

struct Pagina {
    std::optional<QString> nome; // comparable form
    QStringList enderecos; // as printed
};

Pagina _ler_pagina(const QString& texto)
{
    Pagina pagina;
    if (const std::optional<LocalNome> local = localizar_nome(linhas_do_texto(texto))) {
        pagina.nome = _nome_comparavel(local->nome);
    }
    pagina.enderecos = enderecos_no_texto(texto);
    return pagina;
}

// The addresses printed on pages of two or more names: a department's or the
// company's, never one employee's own.
QSet<QString> _partilhados(const QList<Pagina>& paginas)
{
    // Keeps the first name seen with each address. When an address stands on a page of name X and
    // later on one of name Y, Y differs from the stored X and the address is shared.
    QHash<QString, QString> nome_de;
    QSet<QString> partilhados;
    for (const Pagina& p : paginas) {
        if (!p.nome) {
            continue;
        }
        for (const QString& e : p.enderecos) {
            const auto visto = nome_de.constFind(_endereco_comparavel(e));
            if (visto == nome_de.constEnd()) {
                nome_de.insert(_endereco_comparavel(e), *p.nome);
            } else if (*visto != *p.nome) {
                partilhados.insert(visto.key());
            }
        }
    }
    return partilhados;
}

// The payslip being gathered while the pages are walked.
class EmMao {
public:
    EmMao(int primeira, const QSet<QString>& partilhados)
        : primeira_(primeira)
        , partilhados_(partilhados)
    {
    }

    bool comeca_outro(const Pagina& pagina) const
    {
        if (!pagina.nome) {
            return false;
        }
        if (nome_ && *pagina.nome != *nome_) {
            return true;
        }
        const QStringList proprios = _proprios(pagina);
        if (proprios.isEmpty() || !destinatario_) {
            return false;
        }
        // With recipient A and own addresses A and B, a page printing B continues the payslip, one
        // printing C and then A does too, and one printing C alone starts another.
        return !proprios_.contains(proprios.first()) && !proprios.contains(*destinatario_);
    }

    void juntar(const Pagina& pagina, const QString& texto)
    {
        if (!nome_ && pagina.nome) {
            nome_ = pagina.nome;
        }
        for (const QString& e : pagina.enderecos) {
            const QString chave = _endereco_comparavel(e);
            if (!vistos_.contains(chave)) {
                vistos_.insert(chave);
                enderecos_ << e;
            }
        }
        for (const QString& chave : _proprios(pagina)) {
            // value_or keeps the first own address; later ones only widen proprios_.
            destinatario_ = destinatario_.value_or(chave);
            proprios_.insert(chave);
        }
        texto_ += texto;
        texto_ += u'\n';
        ++paginas_;
    }

    // Needs at least one juntar before it: first page 2 with 2 pages gathered ends at 2 + 2 - 1 =
    // 3.
    Parte parte() const { return { primeira_, primeira_ + paginas_ - 1, analisar_texto(texto_), enderecos_ }; }

private:
    // A page's addresses that are not shared, comparable, in order.
    QStringList _proprios(const Pagina& pagina) const
    {
        QStringList proprios;
        for (const QString& e : pagina.enderecos) {
            if (!partilhados_.contains(_endereco_comparavel(e))) {
                proprios << _endereco_comparavel(e);
            }
        }
        return proprios;
    }

    int primeira_;
    // A reference, so the set must outlive this object; dividir_em_partes declares it before
    // em_mao.
    const QSet<QString>& partilhados_;
    int paginas_ = 0;
    QString texto_;
    std::optional<QString> nome_;
    std::optional<QString> destinatario_; // the first own address
    QSet<QString> proprios_;
    QSet<QString> vistos_;
    QStringList enderecos_;
};

} // namespace

QList<Parte> dividir_em_partes(const QStringList& paginas)
{
    QList<Pagina> lidas;
    QSet<QString> nomes;
    for (const QString& texto : paginas) {
        lidas << _ler_pagina(texto);
        if (lidas.last().nome) {
            nomes.insert(*lidas.last().nome);
        }
    }
    const QSet<QString> partilhados = _partilhados(lidas);
    const bool um_so_nome = nomes.size() <= 1;

    QList<Parte> partes;
    std::optional<EmMao> em_mao;
    for (qsizetype i = 0; i < lidas.size(); ++i) {
        if (em_mao && !um_so_nome && em_mao->comeca_outro(lidas[i])) {
            partes << em_mao->parte();
            // With nothing in hand, this same page goes on below to start the next payslip at
            // index i.
            em_mao.reset();
        }
        if (!em_mao) {
            em_mao.emplace(static_cast<int>(i), partilhados);
        }
        em_mao->juntar(lidas[i], paginas[i]);
    }
    // The loop closes a payslip only when another starts, so the last is still in hand; without
    // pages there is none.
    if (em_mao) {
        partes << em_mao->parte();
    }
    return partes;
}

} // namespace talonix
