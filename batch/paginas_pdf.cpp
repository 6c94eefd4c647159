#include "batch/paginas_pdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <memory>

namespace talonix::pdf {
namespace {

// What a copied page keeps. /Parent is the source's page tree, which the copy
// never follows; everything else (thumbnails, structure, metadata, actions,
// beads, presentation effects) may name or reach other pages.
const std::set<std::string> CHAVES_PAGINA { "/Type", "/Parent", "/MediaBox", "/CropBox", "/BleedBox", "/TrimBox",
    "/ArtBox", "/Rotate", "/UserUnit", "/Contents", "/Resources", "/Group", "/Annots" };

// What a kept annotation keeps: how it looks and what it says on this page.
// Left out: /P, /Parent and /Kids (a form field reaching widgets of other
// pages), /Popup and /IRT (annotations possibly on other pages), /A, /AA, /PA
// and /Dest (actions and destinations), /StructParent, and the field's own
// entries (/FT, /T, /V, /DV ...) of a widget, which has no form to belong to.
const std::set<std::string> CHAVES_ANOTACAO { "/Type", "/Subtype", "/Rect", "/Contents", "/NM", "/M", "/F", "/AP",
    "/AS", "/Border", "/BS", "/BE", "/C", "/CA", "/ca", "/IC", "/Subj", "/CreationDate", "/RC", "/DS", "/DA", "/Q",
    "/QuadPoints", "/InkList", "/L", "/LE", "/LL", "/LLE", "/LLO", "/Vertices", "/RD", "/Name", "/MK", "/FS", "/Open",
    "/State", "/StateModel", "/IT", "/CL", "/BM", "/Lang", "/H", "/OC", "/Rotate", "/CAP", "/CP", "/CO" };

// Annotations that only show something on their page. Links are kept only
// to a web address; popups, media, 3D and the rest are dropped.
const std::set<std::string> TIPOS_ANOTACAO { "/Text", "/Link", "/FreeText", "/Line", "/Square", "/Circle", "/Polygon",
    "/PolyLine", "/Highlight", "/Underline", "/Squiggly", "/StrikeOut", "/Stamp", "/Caret", "/Ink", "/FileAttachment",
    "/Widget", "/Watermark" };

// Every name a content stream mentions, whatever the operator or its place
// (an operand, inside an array or dictionary, an inline image's dictionary):
// a superset of the resources it uses, so nothing it draws is cut. Tokens,
// not objects: a page of text is thousands of them. A token that is not PDF
// is damage; the page is refused rather than cut on a guess.
Nomes _nomes_de(QPDFObjectHandle conteudo)
{
    Nomes nomes;
    if (!conteudo.isStream() && !conteudo.isArray()) {
        return nomes;
    }
    Pl_Buffer dados("conteudo");
    std::string descricao;
    conteudo.pipeContentStreams(&dados, "conteudo", descricao);
    const std::shared_ptr<Buffer> bytes = dados.getBufferSharedPointer();
    const auto entrada = std::make_shared<BufferInputSource>("conteudo", bytes.get());
    QPDFTokenizer leitor;
    leitor.allowEOF();
    for (;;) {
        QPDFTokenizer::Token t = leitor.readToken(entrada, "conteudo", true);
        if (t.getType() == QPDFTokenizer::tt_eof) {
            return nomes;
        }
        if (t.getType() == QPDFTokenizer::tt_name) {
            nomes.insert(t.getValue());
        } else if (t.getType() == QPDFTokenizer::tt_word && t.getValue() == "ID") {
            char espaco;
            entrada->read(&espaco, 1);
            leitor.expectInlineImage(entrada);
            t = leitor.readToken(entrada, "conteudo", true);
        }
        if (t.getType() == QPDFTokenizer::tt_bad) {
            throw QPDFExc(qpdf_e_damaged_pdf, "conteudo", "", entrada->getLastOffset(), t.getErrorMessage());
        }
    }
}

void _juntar(Nomes& a, const Nomes& b) { a.insert(b.begin(), b.end()); }

std::string _nome(QPDFObjectHandle objeto) { return objeto.isName() ? objeto.getName() : std::string(); }

} // namespace

// A copy of `recursos` with, in each category, only the entries `usados`
// names; the forms and other drawings among them are cut in turn, and the
// names they take from here join `usados` until nothing more is needed.
QPDFObjectHandle Preparador::_podar(QPDFObjectHandle recursos, Nomes& usados)
{
    for (;;) {
        const size_t antes = usados.size();
        QPDFObjectHandle novo = QPDFObjectHandle::newDictionary();
        for (auto [categoria, entradas] : recursos.ditems()) {
            if (categoria == "/ProcSet") {
                novo.replaceKey(categoria, entradas);
                continue;
            }
            if (!entradas.isDictionary()) {
                continue;
            }
            // The few names used, looked up in what may list a whole
            // document's resources.
            QPDFObjectHandle mantidas = QPDFObjectHandle::newDictionary();
            for (const std::string& nome : Nomes(usados)) {
                if (entradas.hasKey(nome)) {
                    QPDFObjectHandle valor = entradas.getKey(nome);
                    mantidas.replaceKey(nome, valor);
                    _juntar(usados, _aninhado(categoria, valor));
                }
            }
            novo.replaceKey(categoria, mantidas);
        }
        if (usados.size() == antes) {
            return novo;
        }
    }
}

// Cuts the resources of `dono` (a form's dictionary, a Type 3 font) to what
// `conteudos` draw; returns the names they use that those resources lack,
// which resolve in the resources of whoever draws it.
Nomes Preparador::_podar_em(QPDFObjectHandle dono, std::vector<QPDFObjectHandle> conteudos)
{
    Nomes usados;
    for (QPDFObjectHandle conteudo : conteudos) {
        _juntar(usados, _nomes_de(conteudo));
    }
    QPDFObjectHandle recursos = dono.getKey("/Resources");
    if (!recursos.isDictionary()) {
        return usados;
    }
    Nomes em_falta;
    for (const std::string& nome : usados) {
        bool definido = false;
        for (auto [categoria, entradas] : recursos.ditems()) {
            definido = definido || (entradas.isDictionary() && entradas.hasKey(nome));
        }
        if (!definido) {
            em_falta.insert(nome);
        }
    }
    dono.replaceKey("/Resources", _podar(recursos, usados));
    return em_falta;
}

// A form (or tiling pattern) is cut once, however many pages draw it.
Nomes Preparador::_forma(QPDFObjectHandle forma)
{
    const QPDFObjGen id = forma.getObjGen();
    if (const auto feita = formas_.find(id); feita != formas_.end()) {
        return feita->second;
    }
    formas_[id] = {}; // a form that draws itself stops here
    Nomes em_falta = _podar_em(forma.getDict(), { forma });
    formas_[id] = em_falta;
    return em_falta;
}

// The names that a resource which draws content of its own needs from the
// resources it is listed in.
Nomes Preparador::_aninhado(const std::string& tipo, QPDFObjectHandle valor)
{
    if (tipo == "/XObject" && valor.isFormXObject()) {
        return _forma(valor);
    }
    if (tipo == "/Pattern" && valor.isStream()) {
        return _forma(valor);
    }
    if (tipo == "/ExtGState" && valor.isDictionary()) {
        QPDFObjectHandle grupo
            = valor.getKey("/SMask").isDictionary() ? valor.getKey("/SMask").getKey("/G") : QPDFObjectHandle::newNull();
        return grupo.isStream() ? _forma(grupo) : Nomes {};
    }
    if (tipo == "/Font" && valor.isDictionary() && valor.getKey("/Subtype").isNameAndEquals("/Type3")) {
        std::vector<QPDFObjectHandle> glifos;
        QPDFObjectHandle procs = valor.getKey("/CharProcs");
        if (procs.isDictionary()) {
            for (auto [nome, glifo] : procs.ditems()) {
                if (glifo.isStream()) {
                    glifos.push_back(glifo);
                }
            }
        }
        return _podar_em(valor, glifos);
    }
    return {};
}

// An annotation's appearances and a widget's icons are forms; they resolve
// names in their own resources only.
void Preparador::_aparencias(QPDFObjectHandle anotacao)
{
    const auto formas = [this](QPDFObjectHandle valor) {
        if (valor.isStream()) {
            _forma(valor);
        } else if (valor.isDictionary()) {
            for (auto [estado, forma] : valor.ditems()) {
                if (forma.isStream()) {
                    _forma(forma);
                }
            }
        }
    };
    for (const char* grupo : { "/AP", "/MK" }) {
        QPDFObjectHandle valores = anotacao.getKey(grupo);
        if (valores.isDictionary()) {
            for (auto [chave, valor] : valores.ditems()) {
                formas(valor);
            }
        }
    }
}

void Preparador::_anotacoes(QPDFObjectHandle pagina)
{
    QPDFObjectHandle antigas = pagina.getKey("/Annots");
    pagina.removeKey("/Annots");
    if (!antigas.isArray()) {
        return;
    }
    QPDF& documento = pagina.getQPDF();
    QPDFObjectHandle novas = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle anotacao : antigas.aitems()) {
        if (!anotacao.isDictionary() || TIPOS_ANOTACAO.count(_nome(anotacao.getKey("/Subtype"))) == 0) {
            continue;
        }
        QPDFObjectHandle nova = QPDFObjectHandle::newDictionary();
        for (const std::string& chave : CHAVES_ANOTACAO) {
            if (anotacao.hasKey(chave)) {
                nova.replaceKey(chave, anotacao.getKey(chave));
            }
        }
        if (anotacao.getKey("/Subtype").isNameAndEquals("/Link")) {
            QPDFObjectHandle acao = anotacao.getKey("/A");
            if (!acao.isDictionary() || !acao.getKey("/S").isNameAndEquals("/URI") || !acao.getKey("/URI").isString()) {
                continue;
            }
            QPDFObjectHandle endereco = QPDFObjectHandle::newDictionary();
            endereco.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
            endereco.replaceKey("/URI", acao.getKey("/URI"));
            nova.replaceKey("/A", endereco);
        }
        _aparencias(nova);
        novas.appendItem(documento.makeIndirectObject(nova));
    }
    if (novas.getArrayNItems() > 0) {
        pagina.replaceKey("/Annots", novas);
    }
}

void Preparador::preparar(QPDFObjectHandle pagina)
{
    for (const std::string& chave : pagina.getKeys()) {
        if (CHAVES_PAGINA.count(chave) == 0) {
            pagina.removeKey(chave);
        }
    }
    Nomes usados = _nomes_de(pagina.getKey("/Contents"));
    QPDFObjectHandle recursos = pagina.getKey("/Resources");
    if (recursos.isDictionary()) {
        pagina.replaceKey("/Resources", _podar(recursos, usados));
    }
    _anotacoes(pagina);
}

} // namespace talonix::pdf
