"""Parses the mail message on stdin with Python's email package (policy.default)
and prints what a mail client would see, as JSON. With the argument "utf8" the
message must be UTF-8 as a whole (raw UTF-8 header fields); otherwise it is
read as bytes."""
import base64
import email
import email.utils
import json
import sys
from email import policy

dados = sys.stdin.buffer.read()
if sys.argv[1:] == ["utf8"]:
    msg = email.message_from_string(dados.decode("utf-8"), policy=policy.default)
else:
    msg = email.message_from_bytes(dados, policy=policy.default)


def caixas(nome):
    cabecalho = msg[nome]
    if cabecalho is None:
        return None
    return [{"nome": a.display_name, "endereco": a.addr_spec} for a in cabecalho.addresses]


def nome_ficheiro(p):
    # As sent: get_filename() strips the white space at its ends.
    nome = p.get_param("filename", header="content-disposition")
    return None if nome is None else email.utils.collapse_rfc2231_value(nome)


def parte(p):
    conteudo = p.get_content()
    if isinstance(conteudo, bytes):
        conteudo = base64.b64encode(conteudo).decode("ascii")
    return {
        "cabecalhos": list(p.keys()),
        "tipo": p.get_content_type(),
        "charset": p.get_content_charset(),
        "disposicao": p.get_content_disposition(),
        "nome_ficheiro": nome_ficheiro(p),
        "codificacao": p.get("Content-Transfer-Encoding"),
        "conteudo": conteudo,
    }


print(json.dumps({
    "cabecalhos": list(msg.keys()),
    "defeitos": [repr(d) for p in msg.walk() for d in p.defects],
    "de": caixas("From"),
    "para": caixas("To"),
    "responder_a": caixas("Reply-To"),
    "assunto": str(msg["Subject"]),
    "versao_mime": str(msg["MIME-Version"]),
    "data": None if msg["Date"] is None else msg["Date"].datetime.isoformat(),
    "id": None if msg["Message-ID"] is None else str(msg["Message-ID"]),
    "tipo": msg.get_content_type(),
    "partes": [parte(p) for p in msg.iter_parts()],
}, ensure_ascii=False))
