/*
 * Draws one payslip page per employee through escrever_pdf, loads the result into qpdf and
 * rewrites its objects in memory. First the pages' resources are merged and moved, with size and
 * rotation, to the page tree; then each page gets its marks, and last the document-wide entries
 * are added. Pages and employees are parallel lists, matched by index throughout. Object handles
 * refer to shared objects, so a change made through one handle shows through the others and in the
 * written file.
 */
#include "support/pdf_composto.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace talonix::teste {
namespace {

using Objeto = QPDFObjectHandle;

std::string s(const QString& texto) { return texto.toStdString(); }

Objeto texto_pdf(const QString& texto) { return Objeto::newUnicodeString(s(texto)); }

// The result is a direct object; callers make it indirect when several places must refer to it.
Objeto dicionario(QPDF& pdf, const std::string& fonte) { return Objeto::parse(&pdf, fonte); }

// A form that writes `texto` with the font /Helv from `recursos`.
Objeto forma(QPDF& pdf, const QString& texto, Objeto recursos, int altura)
{
    // The text starts at (2, 4) inside a box 300 wide and `altura` high. `recursos` must map /Helv
    // by the time the form is drawn, or the text has no font.
    Objeto f = pdf.newStream("BT /Helv 8 Tf 2 4 Td (" + s(texto) + ") Tj ET");
    f.getDict().replaceKey("/Type", Objeto::newName("/XObject"));
    f.getDict().replaceKey("/Subtype", Objeto::newName("/Form"));
    f.getDict().replaceKey("/BBox", Objeto::newArray(Objeto::Rectangle(0, 0, 300, altura)));
    f.getDict().replaceKey("/Resources", recursos);
    return f;
}

// Every page's resources in one dictionary, which every page then inherits.
Objeto partilhar_recursos(QPDF& pdf, std::vector<Objeto>& paginas)
{
    Objeto todos = Objeto::newDictionary();
    for (Objeto& pagina : paginas) {
        Objeto proprios = pagina.getKey("/Resources");
        for (auto [categoria, entradas] : proprios.ditems()) {
            // An entry that is not a dictionary, such as an array, cannot be merged key by key: it
            // is taken whole, and the last page's value stays.
            if (!entradas.isDictionary()) {
                todos.replaceKey(categoria, entradas);
                continue;
            }
            // A new dictionary, so that merging does not write into the first page's own one.
            if (!todos.getKey(categoria).isDictionary()) {
                todos.replaceKey(categoria, Objeto::newDictionary());
            }
            for (auto [nome, valor] : entradas.ditems()) {
                // When two pages use the same name the later value wins, so a name has to mean the
                // same object on every page.
                todos.getKey(categoria).replaceKey(nome, valor);
            }
        }
        // A page's own /Resources would hide the inherited one.
        pagina.removeKey("/Resources");
    }
    // Indirect because marcar_paginas later puts forms in this dictionary whose own /Resources is
    // this same dictionary, a cycle that direct objects cannot express.
    return pdf.makeIndirectObject(todos);
}

void marcar_paginas(QPDF& pdf, std::vector<Objeto>& paginas, const QList<Funcionario>& funcionarios, Objeto recursos)
{
    const Objeto helvetica = pdf.makeIndirectObject(
        dicionario(pdf, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    // The merged pages may have had no fonts or no images, and the chained getKey().replaceKey()
    // calls below need a dictionary to write into.
    if (!recursos.getKey("/Font").isDictionary()) {
        recursos.replaceKey("/Font", Objeto::newDictionary());
    }
    if (!recursos.getKey("/XObject").isDictionary()) {
        recursos.replaceKey("/XObject", Objeto::newDictionary());
    }
    recursos.getKey("/Font").replaceKey("/Helv", helvetica);
    // Holds the font alone, for the widgets' appearances and the form's defaults: through the
    // shared dictionary, each widget would also reach the marks of every page.
    Objeto so_helvetica = dicionario(pdf, "<< /Font << >> >>");
    so_helvetica.getKey("/Font").replaceKey("/Helv", helvetica);

    // Indirect because field and widgets point at each other, through /Kids and /Parent. The loop
    // below fills /Kids in page order.
    Objeto campo = pdf.makeIndirectObject(dicionario(pdf, "<< /FT /Tx /T (funcionario) /Kids [] >>"));
    QStringList todos;
    for (const Funcionario& f : funcionarios) {
        todos << f.nome;
    }
    campo.replaceKey("/V", texto_pdf(u"Valor de todos: "_s + todos.join(u", "_s)));

    for (size_t i = 0; i < paginas.size(); ++i) {
        const Funcionario& f = funcionarios[qsizetype(i)];
        // The last page wraps round to the first: with three pages, page 2 names employee 0. With
        // one page it names its own employee.
        const Funcionario& seguinte = funcionarios[qsizetype((i + 1) % paginas.size())];
        const std::string n = std::to_string(i);
        recursos.getKey("/XObject").replaceKey("/Fm" + n, forma(pdf, u"Marca "_s + f.nome, recursos, 20));
        // One RGB pixel of 8 bits per component, hence exactly 3 bytes. The name is in the
        // dictionary below, not in the picture.
        Objeto imagem = pdf.newStream(std::string("\x80\x80\x80", 3));
        imagem.getDict().replaceKey("/Type", Objeto::newName("/XObject"));
        imagem.getDict().replaceKey("/Subtype", Objeto::newName("/Image"));
        imagem.getDict().replaceKey("/Width", Objeto::newInteger(1));
        imagem.getDict().replaceKey("/Height", Objeto::newInteger(1));
        imagem.getDict().replaceKey("/ColorSpace", Objeto::newName("/DeviceRGB"));
        imagem.getDict().replaceKey("/BitsPerComponent", Objeto::newInteger(8));
        imagem.getDict().replaceKey("/Marca", texto_pdf(u"Imagem de "_s + f.nome));
        recursos.getKey("/XObject").replaceKey("/Im" + n, imagem);
        // The writer's own contents leave its transformation in place.
        QPDFPageObjectHelper pagina(paginas[i]);
        pagina.addPageContents(pdf.newStream("q\n"), true);
        // The leading Q closes the q put before the page's contents, which restores the untouched
        // coordinates. The form then lands at (40, 20) and the image, a unit square, is scaled to
        // 8 by 8 points at (560, 20); each has its own q and Q, so neither moves the other.
        pagina.addPageContents(
            pdf.newStream("Q q 1 0 0 1 40 20 cm /Fm" + n + " Do Q q 8 0 0 8 560 20 cm /Im" + n + " Do Q"), false);

        Objeto widget = pdf.makeIndirectObject(
            dicionario(pdf, "<< /Type /Annot /Subtype /Widget /F 4 /Rect [300 40 560 60] /AP << >> >>"));
        widget.replaceKey("/Parent", campo);
        widget.replaceKey("/P", paginas[i]);
        // The form is 300 wide and the widget's rectangle 260 (560 - 300), so a viewer narrows the
        // appearance to fit; the height of 20 matches.
        widget.getKey("/AP").replaceKey("/N", forma(pdf, u"Campo de "_s + f.nome, so_helvetica, 20));
        campo.getKey("/Kids").appendItem(widget);

        Objeto ligacao = dicionario(pdf, "<< /Type /Annot /Subtype /Link /Rect [40 40 200 60] /Border [0 0 0] >>");
        ligacao.replaceKey("/Dest", Objeto::newArray({ paginas[(i + 1) % paginas.size()], Objeto::newName("/Fit") }));
        ligacao.replaceKey("/Contents", texto_pdf(u"Ir para "_s + seguinte.nome));
        const Objeto web = dicionario(pdf,
            "<< /Type /Annot /Subtype /Link /Rect [40 60 200 80] /Border [0 0 0]"
            " /A << /S /URI /URI (https://empresa.pt/recibos) >> >>");
        // Replaces the whole array, so annotations already on the page would be dropped. The
        // widget is listed here to appear on the page and in /Kids to belong to the field.
        paginas[i].replaceKey(
            "/Annots", Objeto::newArray({ widget, pdf.makeIndirectObject(ligacao), pdf.makeIndirectObject(web) }));
        Objeto abrir = dicionario(pdf, "<< /O << /S /JavaScript >> >>");
        abrir.getKey("/O").replaceKey("/JS", texto_pdf(u"app.alert('"_s + seguinte.nome + u"')"_s));
        paginas[i].replaceKey("/AA", abrir);
    }
    Objeto formulario = dicionario(pdf, "<< /Fields [] /DR << >> >>");
    // Only the parent field goes in /Fields; the widgets are reached through its /Kids.
    formulario.getKey("/Fields").appendItem(campo);
    formulario.getKey("/DR").replaceKey("/Font", so_helvetica.getKey("/Font"));
    pdf.getRoot().replaceKey("/AcroForm", formulario);
}

// Needs at least one page and one employee: front(), back() and last() below have no meaning on
// empty lists.
void documento_nomeia_todos(QPDF& pdf, const std::vector<Objeto>& paginas, const QList<Funcionario>& funcionarios)
{
    QStringList todos;
    for (const Funcionario& f : funcionarios) {
        todos << f.nome;
    }
    Objeto raiz = pdf.getRoot();

    Objeto marcadores = pdf.makeIndirectObject(dicionario(pdf, "<< /Type /Outlines >>"));
    Objeto destinos = Objeto::newArray();
    std::vector<Objeto> itens;
    for (size_t i = 0; i < paginas.size(); ++i) {
        Objeto item = pdf.makeIndirectObject(Objeto::newDictionary());
        item.replaceKey("/Title", texto_pdf(funcionarios[qsizetype(i)].nome));
        item.replaceKey("/Parent", marcadores);
        item.replaceKey("/Dest", Objeto::newArray({ paginas[i], Objeto::newName("/Fit") }));
        // Links the items both ways. The new item is stored only afterwards, so back() is still
        // the previous one here.
        if (!itens.empty()) {
            item.replaceKey("/Prev", itens.back());
            itens.back().replaceKey("/Next", item);
        }
        itens.push_back(item);
        // The array alternates name and destination: entries 0 and 1 belong to page 0, entries 2
        // and 3 to page 1.
        destinos.appendItem(texto_pdf(funcionarios[qsizetype(i)].nome));
        destinos.appendItem(Objeto::newArray({ paginas[i], Objeto::newName("/Fit") }));
    }
    marcadores.replaceKey("/First", itens.front());
    marcadores.replaceKey("/Last", itens.back());
    marcadores.replaceKey("/Count", Objeto::newInteger(static_cast<long long>(itens.size())));
    raiz.replaceKey("/Outlines", marcadores);

    Objeto anexo = pdf.newStream(s(todos.join(u"; "_s)));
    anexo.getDict().replaceKey("/Type", Objeto::newName("/EmbeddedFile"));
    // The attachment is reached in steps: the name tree gives this file specification, whose /EF
    // holds the stream under /F.
    Objeto especificacao = dicionario(pdf, "<< /Type /Filespec /F (todos.txt) /UF (todos.txt) /EF << >> >>");
    especificacao.getKey("/EF").replaceKey("/F", anexo);
    Objeto nomes = Objeto::newDictionary();
    nomes.replaceKey("/Dests", Objeto::newDictionary());
    nomes.getKey("/Dests").replaceKey("/Names", destinos);
    nomes.replaceKey("/EmbeddedFiles", Objeto::newDictionary());
    nomes.getKey("/EmbeddedFiles")
        .replaceKey("/Names", Objeto::newArray({ texto_pdf(u"todos.txt"_s), pdf.makeIndirectObject(especificacao) }));
    raiz.replaceKey("/Names", nomes);

    Objeto rotulos = dicionario(pdf, "<< /Nums [0 << /S /D >>] >>");
    // Item 1 is the label dictionary of the range that starts at page 0. Its prefix is the last
    // employee's name, so if that is "Ana" the pages are labelled "Ana 1", "Ana 2" and so on.
    rotulos.getKey("/Nums").getArrayItem(1).replaceKey("/P", texto_pdf(todos.last() + u' '));
    raiz.replaceKey("/PageLabels", rotulos);

    Objeto xmp = pdf.newStream(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:creator>" + s(todos.join(u", "_s)) + "</dc:creator></x:xmpmeta>");
    xmp.getDict().replaceKey("/Type", Objeto::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", Objeto::newName("/XML"));
    raiz.replaceKey("/Metadata", xmp);

    // A new dictionary, so whatever information the drawing step recorded is replaced, not
    // extended.
    Objeto informacao = pdf.makeIndirectObject(Objeto::newDictionary());
    informacao.replaceKey("/Title", texto_pdf(u"Recibos de "_s + todos.join(u", "_s)));
    pdf.getTrailer().replaceKey("/Info", informacao);
}

} // namespace

Pagina recibo_de(const Funcionario& f)
{
    Pagina pagina;
    pagina.linhas = {
        { { 0, u"Recibo de Vencimento"_s }, { 330, u"Março 2026"_s } },
        linha(u"Empresa Exemplo, Lda"_s),
        linha(u"NIF da empresa 500000000"_s),
        { { 0, u"Nome"_s }, { 330, u"NIF"_s } },
        { { 0, f.nome }, { 330, f.nif } },
        linha(u"Email: "_s + f.email),
    };
    // Five rows, from code 101, day 1, 150,00 € to code 105, day 5, 162,00 €.
    for (int i = 0; i < 5; ++i) {
        pagina.linhas.append({ { 0, u"%1 Subsídio de alimentação, dia %2"_s.arg(i + 101).arg(i + 1) },
            { 400, u"%1,00 €"_s.arg(150 + i * 3) } });
    }
    return pagina;
}

// `funcionarios` must not be empty: the drawing step would still give one blank page, with no
// employee to match it.
QByteArray recibos_compostos(const QList<Funcionario>& funcionarios)
{
    QList<Pagina> desenho;
    for (const Funcionario& f : funcionarios) {
        desenho << recibo_de(f);
    }
    QTemporaryDir pasta;
    const QString caminho = pasta.filePath(u"desenho.pdf"_s);
    QFile ficheiro(caminho);
    // The order matters: the file is opened for reading only once escrever_pdf has returned and
    // its writer has closed it.
    if (!escrever_pdf(caminho, desenho) || !ficheiro.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray desenhado = ficheiro.readAll();

    QPDF pdf;
    // qpdf reads from this buffer without copying it, so `desenhado` has to outlive `pdf`;
    // declared earlier, it is destroyed later.
    pdf.processMemoryFile("desenho.pdf", desenhado.constData(), static_cast<size_t>(desenhado.size()));
    std::vector<Objeto> paginas = pdf.getAllPages();
    Objeto arvore = pdf.getRoot().getKey("/Pages");
    Objeto recursos = partilhar_recursos(pdf, paginas);
    arvore.replaceKey("/Resources", recursos);
    // The first page's size can stand for all, since escrever_pdf gives every page the same one.
    // It is read before the loop below removes it.
    arvore.replaceKey("/MediaBox", paginas.front().getKey("/MediaBox"));
    // Turns every page upside down for display.
    arvore.replaceKey("/Rotate", Objeto::newInteger(180));
    for (Objeto& pagina : paginas) {
        // A key on the page itself takes precedence over the inherited one, so both must go for
        // the tree's values to apply.
        pagina.removeKey("/MediaBox");
        pagina.removeKey("/Rotate");
    }
    marcar_paginas(pdf, paginas, funcionarios, recursos);
    documento_nomeia_todos(pdf, paginas, funcionarios);

    QPDFWriter escritor(pdf);
    escritor.setOutputMemory();
    escritor.write();
    const std::shared_ptr<Buffer> saida = escritor.getBufferSharedPointer();
    // Copies the bytes, since the buffer is released on return.
    return QByteArray(reinterpret_cast<const char*>(saida->getBuffer()), static_cast<qsizetype>(saida->getSize()));
}

} // namespace talonix::teste
