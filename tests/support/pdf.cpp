/*
 * Turns lists of positioned text pieces into an A4 PDF and fills in sample payslips. A page takes
 * one of two routes, text drawn straight onto the PDF or text drawn on a bitmap that is then
 * placed there, and both share one routine for the layout. The payslip variants edit a finished
 * sample by line index, so they depend on the order of its lines.
 */
#include "support/pdf.h"

#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace talonix::teste {
namespace {

constexpr double margem = 40;
constexpr double entrelinha = 16;

void desenhar_linhas(QPainter& pintor, const QList<Linha>& linhas)
{
    for (qsizetype i = linhas.size() - 1; i >= 0; --i) {
        for (const Pedaco& p : linhas[i]) {
            pintor.drawText(QPointF(margem + p.x, margem + entrelinha * static_cast<double>(i + 1)), p.texto);
        }
    }
}

void desenhar_digitalizacao(QPainter& pintor, const QList<Linha>& linhas)
{
    // Room for the first 16 lines: the sixteenth has its baseline at 40 + 16 * 16 = 296, and the
    // next would be at 312, below the image.
    QImage digitalizacao(500, 300, QImage::Format_RGB32);
    digitalizacao.fill(Qt::white);
    QPainter pintor_imagem(&digitalizacao);
    pintor_imagem.setFont(pintor.font());
    desenhar_linhas(pintor_imagem, linhas);
    pintor_imagem.end();
    pintor.drawImage(QRectF(margem, margem, 500, 300), digitalizacao);
}

} // namespace

Linha linha(const QString& texto) { return { { 0, texto } }; }

bool escrever_pdf(const QString& caminho, const QList<Pagina>& paginas)
{
    QPdfWriter escritor(caminho);
    escritor.setPageSize(QPageSize(QPageSize::A4));
    escritor.setResolution(72);
    QPainter pintor(&escritor);
    pintor.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    for (qsizetype n = 0; n < paginas.size(); ++n) {
        // The writer starts with a page open, so only later pages ask for one; an empty list still
        // gives one blank page.
        if (n > 0 && !escritor.newPage()) {
            return false;
        }
        if (paginas[n].so_imagem) {
            desenhar_digitalizacao(pintor, paginas[n].linhas);
        } else {
            desenhar_linhas(pintor, paginas[n].linhas);
        }
    }
    // If the file could not be opened the painter never became active, and end() returns false.
    return pintor.end();
}

Pagina recibo_exemplo(int numero)
{
    Pagina pagina;
    pagina.linhas = {
        { { 0, QStringLiteral("Recibo de Vencimento") }, { 330, QStringLiteral("Março 2026") } },
        linha(QStringLiteral("Empresa Exemplo, Lda")),
        { { 0, QStringLiteral("Nome") }, { 330, QStringLiteral("NIF") } },
        { { 0, QStringLiteral("Funcionário %1 Exemplo").arg(numero) }, { 330, QString::number(100000000 + numero) } },
        linha(QStringLiteral("NISS 12345678901   Número mecanográfico %1").arg(numero)),
        linha(QStringLiteral("Email: funcionario%1@empresa.pt").arg(numero)),
    };
    for (int i = 0; i < 40; ++i) {
        pagina.linhas.append({ { 0, QStringLiteral("%1 Subsídio de alimentação, dia %2").arg(i + 101).arg(i + 1) },
            { 300, QStringLiteral("%1,63").arg(7 + i) }, { 400, QStringLiteral("%1,00 €").arg(150 + i * 3) } });
    }
    return pagina;
}

Pagina recibo_com_email(int numero, const QString& email)
{
    Pagina pagina = recibo_exemplo(numero);
    // Index 5 is the email line in recibo_exemplo; moving that line means changing this index.
    pagina.linhas[5] = linha(QStringLiteral("Email: ") + email);
    return pagina;
}

Pagina recibo_rh_primeiro(int numero)
{
    Pagina pagina = recibo_exemplo(numero);
    pagina.linhas.insert(2, linha(QStringLiteral("Recursos Humanos: rh.geral@empresa.pt  Tel. 210 000 000")));
    return pagina;
}

} // namespace talonix::teste
