"""A scripted SMTP server for the delivery tests.

Reads a JSON scenario from the file named on the command line, listens on
127.0.0.1 on each port it lists (0 = any free port), prints {"portas": [...]}
on one line and answers every command with the scenario's reply. Every line it
receives goes to the record file as one JSON object, so a test can check what
was sent, whether it came over TLS and in which read of the connection it
arrived ("leitura": lines the client sent in one write share one). The
message data is one record, {"dados": base64 of its lines}, with the read of
its closing "."; an empty message is recorded too. A connection that opens
with a TLS record (a client trying TLS on a plain port) is recorded once as
{"hello_tls": true} and its other bytes are dropped: they are not commands,
though pieces of them can look like text. It stops when stdin closes or after
"vida" seconds, whichever comes first.

Reply values: text (lines separated by "\\n"), "@fechar" to drop the
connection, "@silencio" to never answer. A last line "@fechar" closes the
connection after the lines before it. A last line "@fim_tls" ends TLS
after the lines before it: close_notify goes out and the TCP connection stays
open, everything the client sends then unread, for 30 seconds.

Options of a port besides "respostas": "tls" (implicit TLS), "pipelining"
(a 250 to EHLO offers PIPELINING; every command still gets the scenario's
reply, whatever the replies before it were), "cert" and "chave",
"pausa_dados" (a slow reader of the message data), "inundacao" (after 354,
that many bytes of junk before the data is read; how many went out is
recorded as {"inundacao": n}) and "atrasos", which holds a reply back for
some seconds: {"FIM_DADOS": 3} delays that reply only, {"*": 1} every reply
that has no delay of its own.

AUTH XOAUTH2 takes only the login and access token of the port's "xoauth2"
(by default "rh" and "token-de-acesso"; a token "*" stands for any); any
other gets the 334 challenge
with a JSON error, and after the client's empty line the XOAUTH2_FINAL reply.
"""
import asyncio
import base64
import json
import os
import socket
import ssl
import sys

PADRAO = {
    "saudacao": "220 roteiro pronto",
    "EHLO": "250-roteiro\n250-STARTTLS\n250 AUTH PLAIN LOGIN",
    "EHLO_TLS": "250-roteiro\n250-SMTPUTF8\n250 AUTH PLAIN LOGIN",
    "STARTTLS": "220 2.0.0 pode começar",
    "AUTH": "235 2.7.0 autenticado",
    "MAIL": "250 2.1.0 ok",
    "RCPT": "250 2.1.5 ok",
    "DATA": "354 envie",
    "FIM_DADOS": "250 2.0.0 aceite",
    "QUIT": "221 2.0.0 adeus",
    "XOAUTH2_DESAFIO": base64.b64encode(json.dumps(
        {"status": "401", "schemes": "Bearer", "scope": "https://mail.google.com/"}).encode()).decode(),
    "XOAUTH2_FINAL": "535 5.7.8 Username and Password not accepted",
}
XOAUTH2_PADRAO = {"utilizador": "rh", "token": "token-de-acesso"}


class Fechar(Exception):
    pass


class Canal:
    """The byte stream of one connection, in clear or in TLS. TLS runs through
    ssl.SSLObject on memory buffers, so the server decides every record that
    goes out: it can end TLS with close_notify and leave TCP open, which
    asyncio's own TLS transport never does."""

    def __init__(self, leitor, escritor):
        self.leitor = leitor
        self.escritor = escritor
        self.tls = None
        self.entrada = ssl.MemoryBIO()
        self.saida = ssl.MemoryBIO()
        # Clear text not yet taken; a bytearray, whose front can be cut off
        # without copying the rest.
        self.claro = bytearray()
        # Reads from the network that brought bytes, so far.
        self.leituras = 0

    async def _receber(self):
        dados = await self.leitor.read(65536)
        if dados:
            self.leituras += 1
        return dados

    def _enviar(self):
        dados = self.saida.read()
        if dados:
            self.escritor.write(dados)

    async def iniciar_tls(self, contexto):
        self.tls = contexto.wrap_bio(self.entrada, self.saida, server_side=True)
        # Bytes read in clear past the STARTTLS line are the handshake's.
        self.entrada.write(bytes(self.claro))
        self.claro.clear()
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._enviar()
                await self.escritor.drain()
                dados = await self._receber()
                if not dados:
                    raise Fechar()
                self.entrada.write(dados)
        self._enviar()
        await self.escritor.drain()

    async def _mais(self):
        """More clear text into self.claro; False at the end of the stream."""
        if self.tls is None:
            dados = await self._receber()
            self.claro += dados
            return bool(dados)
        while True:
            try:
                dados = self.tls.read(65536)
            except ssl.SSLWantReadError:
                recebidos = await self._receber()
                if not recebidos:
                    return False
                self.entrada.write(recebidos)
                continue
            except ssl.SSLZeroReturnError:
                return False
            self._enviar()
            self.claro += dados
            return True

    async def readline(self):
        """A line with its end, or what came before the end of the stream;
        self.leituras is then the read that brought its end."""
        inicio = 0
        while (fim := self.claro.find(b"\n", inicio) + 1) == 0:
            inicio = len(self.claro)
            if not await self._mais():
                fim = len(self.claro)
                break
        linha = bytes(self.claro[:fim])
        del self.claro[:fim]
        return linha

    async def read(self, n):
        if not self.claro:
            await self._mais()
        dados = bytes(self.claro[:n])
        del self.claro[:n]
        return dados

    def write(self, dados):
        if self.tls is None:
            self.escritor.write(dados)
        else:
            self.tls.write(dados)
            self._enviar()

    async def drain(self):
        await self.escritor.drain()

    async def fim_tls(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass  # the client's close_notify is not awaited
        self._enviar()
        await self.escritor.drain()


class Sessao:
    def __init__(self, cenario, porta, numero, registo, leitor, escritor):
        self.respostas = dict(PADRAO, **porta.get("respostas", {}))
        if porta.get("pipelining"):
            for chave in ("EHLO", "EHLO_TLS"):
                linhas = self.respostas[chave].split("\n")
                if linhas[-1].startswith("250"):
                    linhas = [l[:3] + "-" + l[4:] for l in linhas] + ["250 PIPELINING"]
                    self.respostas[chave] = "\n".join(linhas)
        self.porta = porta
        self.numero = numero
        self.registo = registo
        self.canal = Canal(leitor, escritor)
        self.cenario = cenario
        self.tls = porta.get("tls", False)
        self.primeira = True

    def anotar(self, **campos):
        campos.update(porta=self.porta["real"], ligacao=self.numero, tls=self.tls)
        self.registo.write(json.dumps(campos, ensure_ascii=False) + "\n")
        self.registo.flush()

    async def responder(self, chave, extra=b""):
        atrasos = self.porta.get("atrasos", {})
        atraso = atrasos.get(chave, atrasos.get("*", 0))
        if atraso:
            await asyncio.sleep(atraso)
        resposta = self.respostas[chave]
        if resposta == "@fechar":
            raise Fechar()
        if resposta == "@silencio":
            await asyncio.sleep(3600)
        linhas = resposta.split("\n")
        fim_tls = linhas[-1] == "@fim_tls"
        fechar = linhas[-1] == "@fechar"
        if fim_tls or fechar:
            linhas.pop()
        self.canal.write("".join(l + "\r\n" for l in linhas).encode() + extra)
        await self.canal.drain()
        if fechar:
            # Closed, not aborted: the lines go out before the end.
            self.canal.escritor.close()
            raise Fechar()
        if fim_tls:
            await self.canal.fim_tls()
            await asyncio.sleep(30)
            raise Fechar()
        codigo = linhas[-1][:3] if linhas else ""
        return int(codigo) if codigo.isdigit() else 0

    async def linha(self):
        dados = await self.canal.readline()
        if not dados:
            raise Fechar()
        if self.primeira and not self.tls and dados.startswith(b"\x16\x03"):
            self.anotar(hello_tls=True)
            while await self.canal.read(65536):
                pass
            raise Fechar()
        self.primeira = False
        texto = dados.decode("utf-8", "replace").rstrip("\r\n")
        self.anotar(linha=texto, leitura=self.canal.leituras)
        return texto

    async def correr(self):
        if self.tls:
            await self.canal.iniciar_tls(self.contexto())
        await self.responder("saudacao")
        while True:
            texto = await self.linha()
            verbo = texto.split(" ", 1)[0].split(":", 1)[0].upper()
            if verbo == "EHLO":
                await self.responder("EHLO_TLS" if self.tls else "EHLO")
            elif verbo == "STARTTLS":
                extra = self.respostas.get("STARTTLS_EXTRA", "").encode()
                if await self.responder("STARTTLS", extra) == 220:
                    await self.canal.iniciar_tls(self.contexto())
                    self.tls = True
            elif verbo == "AUTH":
                await self.autenticar(texto)
            elif verbo == "DATA":
                if await self.responder("DATA") == 354:
                    await self.dados()
            elif verbo in self.respostas:
                codigo = await self.responder(verbo)
                if verbo == "QUIT" and codigo == 221:
                    raise Fechar()
            else:
                self.canal.write(b"500 comando desconhecido\r\n")

    async def autenticar(self, texto):
        partes = texto.split()
        if len(partes) >= 2 and partes[1].upper() == "XOAUTH2":
            return await self.xoauth2(partes[2] if len(partes) > 2 else "")
        if len(partes) >= 2 and partes[1].upper() == "LOGIN":
            for desafio in (b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n"):
                self.canal.write(desafio)
                await self.linha()
        await self.responder("AUTH")

    async def xoauth2(self, inicial):
        conta = self.porta.get("xoauth2", XOAUTH2_PADRAO)
        certo = "user={utilizador}\x01auth=Bearer {token}\x01\x01".format(**conta)
        try:
            recebido = base64.b64decode(inicial, validate=True).decode()
        except ValueError:
            recebido = None
        if conta["token"] == "*" and recebido is not None:
            prefixo = "user={utilizador}\x01auth=Bearer ".format(**conta)
            if recebido.startswith(prefixo) and recebido.endswith("\x01\x01") and len(recebido) > len(prefixo) + 2:
                certo = recebido
        if recebido == certo:
            return await self.responder("AUTH")
        self.canal.write(("334 " + self.respostas["XOAUTH2_DESAFIO"] + "\r\n").encode())
        await self.linha()
        await self.responder("XOAUTH2_FINAL")

    async def inundar(self, total):
        """Junk without a line end while the client writes its data; stops
        when the client stops reading (drain waits) and then drops out."""
        bloco = b"x" * 65536
        enviados = 0
        try:
            while enviados < total:
                self.canal.write(bloco)
                await self.canal.drain()
                enviados += len(bloco)
        finally:
            self.anotar(inundacao=enviados)

    async def dados(self):
        if self.porta.get("inundacao"):
            await self.inundar(self.porta["inundacao"])
        # A slow but steady reader: a pause every 64 lines of the data.
        pausa = self.porta.get("pausa_dados", 0)
        linhas = []
        contador = 0
        while True:
            contador += 1
            if pausa and contador % 64 == 0:
                await asyncio.sleep(pausa)
            linha = await self.canal.readline()
            if not linha:
                raise Fechar()
            if linha == b".\r\n":
                break
            linhas.append(linha)
        self.anotar(dados=base64.b64encode(b"".join(linhas)).decode(), leitura=self.canal.leituras)
        await self.responder("FIM_DADOS")

    def contexto(self):
        contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        contexto.load_cert_chain(self.porta.get("cert", self.cenario["cert"]),
                                 self.porta.get("chave", self.cenario["chave"]))
        return contexto


async def principal(cenario):
    registo = open(cenario["registo"], "a", encoding="utf-8")
    contador = [0]
    servidores = []

    for porta in cenario["portas"]:
        async def atender(leitor, escritor, porta=porta):
            contador[0] += 1
            sessao = Sessao(cenario, porta, contador[0], registo, leitor, escritor)
            try:
                await sessao.correr()
            except (Fechar, ConnectionError, ssl.SSLError):
                pass
            finally:
                escritor.transport.abort()

        servidor = await asyncio.start_server(atender, "127.0.0.1", porta.get("porta", 0))
        if porta.get("pausa_dados") or porta.get("inundacao"):
            # A small fixed window (inherited by the accepted sockets), so the
            # client's write waits on the slow reader instead of filling the
            # kernel's buffers.
            servidor.sockets[0].setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        porta["real"] = servidor.sockets[0].getsockname()[1]
        servidores.append(servidor)

    print(json.dumps({"portas": [p["real"] for p in cenario["portas"]]}), flush=True)
    fim = asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    try:
        await asyncio.wait_for(fim, cenario.get("vida", 120))
    finally:
        # The thread blocked on stdin must not keep the process alive.
        registo.close()
        os._exit(0)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        cenario = json.load(f)
    asyncio.run(principal(cenario))
