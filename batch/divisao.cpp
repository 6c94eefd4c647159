#include "batch/divisao.h"

#include <QSet>

#include <optional>

namespace talonix {
namespace {

QString _nome_comparavel(const QString& nome) { return nome.simplified().toCaseFolded(); }

QString _endereco_comparavel(const QString& endereco) { return endereco.toCaseFolded(); }

struct Pagina {
    std::optional<QString> nome; // comparable form
    QStringList enderecos;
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

// The payslip being gathered while the pages are walked.
class EmMao {
public:
    explicit EmMao(int primeira)
        : primeira_(primeira)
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
        if (pagina.enderecos.isEmpty() || !destinatario_) {
            return false;
        }
        const bool primeiro_novo = !vistos_.contains(_endereco_comparavel(pagina.enderecos.first()));
        bool repete_destinatario = false;
        for (const QString& e : pagina.enderecos) {
            repete_destinatario = repete_destinatario || _endereco_comparavel(e) == *destinatario_;
        }
        return primeiro_novo && !repete_destinatario;
    }

    void juntar(const Pagina& pagina, const QString& texto)
    {
        if (!nome_ && pagina.nome) {
            nome_ = pagina.nome;
        }
        for (const QString& e : pagina.enderecos) {
            const QString chave = _endereco_comparavel(e);
            if (!destinatario_) {
                destinatario_ = chave;
            }
            if (!vistos_.contains(chave)) {
                vistos_.insert(chave);
                enderecos_ << e;
            }
        }
        texto_ += texto;
        texto_ += u'\n';
        ++paginas_;
    }

    Parte parte() const { return { primeira_, primeira_ + paginas_ - 1, analisar_texto(texto_), enderecos_ }; }

private:
    int primeira_;
    int paginas_ = 0;
    QString texto_;
    std::optional<QString> nome_;
    std::optional<QString> destinatario_;
    QSet<QString> vistos_;
    QStringList enderecos_;
};

} // namespace

QList<Parte> dividir_em_partes(const QStringList& paginas)
{
    QList<Parte> partes;
    std::optional<EmMao> em_mao;
    for (qsizetype i = 0; i < paginas.size(); ++i) {
        const Pagina pagina = _ler_pagina(paginas[i]);
        if (em_mao && em_mao->comeca_outro(pagina)) {
            partes << em_mao->parte();
            em_mao.reset();
        }
        if (!em_mao) {
            em_mao.emplace(static_cast<int>(i));
        }
        em_mao->juntar(pagina, paginas[i]);
    }
    if (em_mao) {
        partes << em_mao->parte();
    }
    return partes;
}

} // namespace talonix
