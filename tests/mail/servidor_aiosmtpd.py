"""A real SMTP server (aiosmtpd) for the delivery tests and the benchmark.

Arguments: the mode, tls or starttls, with options after hyphens ("-login"
offers only the LOGIN mechanism, "-pipelining" offers PIPELINING, as in
starttls-login-pipelining), certificate, key, directory for received mail, and
login:password pairs; xoauth2:login:token gives an account that logs in with
AUTH XOAUTH2 and that access token. Listens on 127.0.0.1 on a free port, prints
{"porta": N} on one line, and stores each message as <n>.eml with its
envelope in <n>.json. Refuses every recipient whose address starts with
"recusado@". Stops when stdin closes or after 300 seconds.
"""
import asyncio
import base64
import binascii
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Guardar:
    def __init__(self, pasta, tokens):
        self.pasta = pasta
        self.contador = 0
        self.tokens = tokens

    async def auth_XOAUTH2(self, servidor, args):
        # "user=" login ^A "auth=Bearer " token ^A ^A, as Google and Microsoft take it.
        try:
            campos = base64.b64decode(args[1], validate=True).decode().split("\x01")
            login = campos[0].removeprefix("user=")
            token = campos[1].removeprefix("auth=Bearer ")
        except (IndexError, ValueError, binascii.Error):
            return AuthResult(success=False, handled=False, message="501 5.5.2 XOAUTH2 malformado")
        if login in self.tokens and self.tokens[login] == token:
            return AuthResult(success=True, auth_data=login)
        await servidor.challenge_auth(json.dumps({"status": "401", "schemes": "Bearer"}))
        return AuthResult(success=False, handled=False, message="535 5.7.8 Username and Password not accepted")

    async def handle_DATA(self, servidor, sessao, envelope):
        self.contador += 1
        base = os.path.join(self.pasta, str(self.contador))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump({"de": envelope.mail_from, "para": envelope.rcpt_tos,
                       "opcoes": envelope.mail_options, "login": sessao.auth_data}, f, ensure_ascii=False)
        return "250 2.0.0 Mensagem aceite"

    async def handle_RCPT(self, servidor, sessao, envelope, endereco, opcoes):
        if endereco.startswith("recusado@"):
            return "550 5.1.1 Caixa inexistente"
        envelope.rcpt_tos.append(endereco)
        envelope.rcpt_options.extend(opcoes)
        return "250 OK"


class GuardarComPipelining(Guardar):
    """aiosmtpd reads commands one after another from its stream, so it
    serves a group of them in order; it only does not offer PIPELINING."""

    async def handle_EHLO(self, servidor, sessao, envelope, nome, respostas):
        sessao.host_name = nome
        return respostas[:-1] + ["250-PIPELINING", respostas[-1]]


def autenticador(contas):
    def verificar(servidor, sessao, envelope, mecanismo, dados):
        login = dados.login.decode("utf-8")
        senha = dados.password.decode("utf-8")
        certo = contas.get(login) == senha
        # handled=False lets aiosmtpd send its own 535 on a wrong password.
        return AuthResult(success=certo, handled=False, auth_data=login if certo else None)
    return verificar


async def principal():
    modo, cert, chave, pasta = sys.argv[1:5]
    modo, *opcoes = modo.split("-")
    so_login = "login" in opcoes
    contas = dict(par.split(":", 1) for par in sys.argv[5:] if not par.startswith("xoauth2:"))
    tokens = dict(par.split(":", 2)[1:] for par in sys.argv[5:] if par.startswith("xoauth2:"))
    contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contexto.load_cert_chain(cert, chave)
    guardar = (GuardarComPipelining if "pipelining" in opcoes else Guardar)(pasta, tokens)

    def fabrica():
        # Implicit TLS is TLS from the first byte, which aiosmtpd does not see
        # as such; it must not then hold AUTH back waiting for STARTTLS.
        return SMTP(guardar, hostname="aiosmtpd.teste", enable_SMTPUTF8=True,
                    authenticator=autenticador(contas), auth_require_tls=(modo == "starttls"),
                    tls_context=contexto if modo == "starttls" else None,
                    auth_exclude_mechanism=["PLAIN", "XOAUTH2"] if so_login else None)

    servidor = await asyncio.get_running_loop().create_server(
        fabrica, "127.0.0.1", 0, ssl=contexto if modo == "tls" else None)
    print(json.dumps({"porta": servidor.sockets[0].getsockname()[1]}), flush=True)
    fim = asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    try:
        await asyncio.wait_for(fim, 300)
    finally:
        os._exit(0)


asyncio.run(principal())
