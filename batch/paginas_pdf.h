#pragma once

// Inside the core library only: it includes qpdf, which the library links
// privately.

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace talonix::pdf {

using Nomes = std::set<std::string>;

// Strips pages of a source document, in place, down to what draws them, so
// that copying one page into another document takes nothing of the others:
// the page keeps its boxes, rotation, contents, transparency group, only the
// resources its contents (and the forms, patterns, soft masks and Type 3
// glyphs they draw, at any depth) name, and its own annotations without any
// reference beyond the page (no link except to a web address, no popup,
// reply, field parent, action or structure entry). A document often lists
// every page's fonts and images in one resources dictionary that all pages
// share; each page gets a dictionary of its own instead, and a form's own
// resources are cut to what the form draws, which serves every page that
// uses it.
//
// Expects inherited attributes pushed down to the pages. Throws qpdf's
// exceptions on a content stream it cannot read or that holds what is not a
// PDF token.
class Preparador {
public:
    void preparar(QPDFObjectHandle pagina);

private:
    QPDFObjectHandle _podar(QPDFObjectHandle recursos, Nomes& usados);
    Nomes _podar_em(QPDFObjectHandle dono, std::vector<QPDFObjectHandle> conteudos);
    Nomes _aninhado(const std::string& tipo, QPDFObjectHandle valor);
    Nomes _forma(QPDFObjectHandle forma);
    void _aparencias(QPDFObjectHandle anotacao);
    void _anotacoes(QPDFObjectHandle pagina);

    // The forms whose resources are cut, with the names their contents use
    // that their own resources lack (the page's resources must keep those).
    std::map<QPDFObjGen, Nomes> formas_;
};

} // namespace talonix::pdf
