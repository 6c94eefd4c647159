"""Reads a Windows shortcut (.lnk, the Shell Link Binary File Format): where it points
and the folder it starts the program in ("Iniciar em")."""

import struct

TEM_LISTA_DE_ITENS = 0x01
TEM_INFORMACAO = 0x02
CADEIAS = (("nome", 0x04), ("caminho_relativo", 0x08), ("pasta_de_trabalho", 0x10),
           ("argumentos", 0x20), ("icone", 0x40))
UNICODE = 0x80


def ler(caminho):
    """{"alvo": ..., "pasta_de_trabalho": ..., ...} of the shortcut at caminho."""
    with open(caminho, "rb") as f:
        dados = f.read()
    if dados[:4] != b"\x4c\0\0\0":
        raise ValueError(f"{caminho} não é um atalho")
    bandeiras = struct.unpack_from("<I", dados, 0x14)[0]
    posicao = 0x4C
    if bandeiras & TEM_LISTA_DE_ITENS:
        posicao += 2 + struct.unpack_from("<H", dados, posicao)[0]
    atalho = {}
    if bandeiras & TEM_INFORMACAO:
        tamanho, cabecalho, info = struct.unpack_from("<III", dados, posicao)
        if info & 0x01:  # a local path: ANSI, or Unicode when the header is long enough
            if cabecalho >= 0x24:
                inicio = posicao + struct.unpack_from("<I", dados, posicao + 0x1C)[0]
                fim = inicio
                while dados[fim:fim + 2] != b"\0\0":
                    fim += 2
                atalho["alvo"] = dados[inicio:fim].decode("utf-16le")
            else:
                inicio = posicao + struct.unpack_from("<I", dados, posicao + 0x10)[0]
                atalho["alvo"] = dados[inicio:dados.index(b"\0", inicio)].decode("cp1252")
        posicao += tamanho
    for nome, bit in CADEIAS:
        if bandeiras & bit:
            comprimento = struct.unpack_from("<H", dados, posicao)[0]
            posicao += 2
            largura = 2 if bandeiras & UNICODE else 1
            bruto = dados[posicao:posicao + comprimento * largura]
            # Some writers (Wine's among them) count the terminating NUL too.
            atalho[nome] = bruto.decode("utf-16le" if largura == 2 else "cp1252").rstrip("\0")
            posicao += comprimento * largura
    return atalho
