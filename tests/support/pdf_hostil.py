"""Writes a small, valid PDF whose text takes minutes to lay out.

Form XObject 0 prints one line of text; every form k > 0 draws form k - 1
COPIES times, each a point further up and right; each page draws the deepest
form once. A text extractor handles COPIES ** DEPTH lines lying nearly on top
of each other, and compares them with one another, however small the file.
The line holds an address, so a reader that finished would find one.

Usage: pdf_hostil.py OUT DEPTH COPIES [PAGES]
"""
import sys


def escrever(caminho, profundidade, copias, paginas):
    # Objects 1 to 5, then the pages, then the forms.
    primeira_forma = 6 + paginas
    folhas = b" ".join(b"%d 0 R" % (6 + i) for i in range(paginas))
    objetos = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (folhas, paginas),
        b"<< /X %d 0 R >>" % primeira_forma,
        b"<< /Length 5 >>\nstream\n/X Do\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    objetos += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                b"/Resources << /XObject 3 0 R >> >>"] * paginas
    # The deepest form first, each drawing the next one.
    for nivel in range(profundidade, -1, -1):
        if nivel == 0:
            corpo = b"BT /F 10 Tf 50 400 Td (Recibo hostil ana.hostil@empresa.pt) Tj ET"
            recursos = b"/Font << /F 5 0 R >>"
        else:
            corpo = b" ".join(b"q 1 0 0 1 %d %d cm /Y Do Q" % (i, i) for i in range(copias))
            recursos = b"/XObject << /Y %d 0 R >>" % (len(objetos) + 2)
        objetos.append(
            b"<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << %s >> "
            b"/Length %d >>\nstream\n%s\nendstream" % (recursos, len(corpo), corpo))

    saida = bytearray(b"%PDF-1.4\n")
    posicoes = []
    for numero, corpo in enumerate(objetos, start=1):
        posicoes.append(len(saida))
        saida += b"%d 0 obj\n%s\nendobj\n" % (numero, corpo)
    xref = len(saida)
    saida += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
    for posicao in posicoes:
        saida += b"%010d 00000 n \n" % posicao
    saida += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
    with open(caminho, "wb") as f:
        f.write(saida)


if __name__ == "__main__":
    escrever(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 1)
