"""An OAuth 2.0 authorization server for the sign-in tests, over HTTPS.

Answers as Microsoft's identity platform (/<tenant>/oauth2/v2.0/authorize and
/token) and Google (/o/oauth2/v2/auth and /token) document it for a public
client: authorization code with PKCE S256, a loopback redirect to 127.0.0.1 on
any port, the refresh grant, and no client secret accepted, except the one a
Google "Desktop app" client must present at the token endpoint.

Reads a JSON scenario from the file named on the command line:
  cert, chave         server certificate and key
  registo             every request goes there as one JSON line
  id_cliente          the only client ID it knows
  codigo              prefix of the codes it hands out (may hold "/", "+")
  token_acesso        the access token it hands out
  renovacoes          refresh tokens it takes from the start
  revogados           refresh tokens it refuses (revoked)
  rodar               hand out a new refresh token on every refresh
  id_token            claims of an id_token to add to the token response
  negar               the user refuses at the authorization page
  trocar_estado       come back with another state than the one received
  sem_renovacao       give no refresh token
  recusar_troca       refuse every authorization code at the token endpoint
  segredo_cliente     Google's token endpoint requires this client secret
  validade            expires_in of its access tokens, in seconds (3599)
  maximo_renovacoes   refresh grants it takes before refusing every other one
  aleatorio           hand out random access and refresh tokens, and, unless
                      segredo_cliente is given, require a random client secret
                      that it logs first as {"segredo_cliente": ...}
  erro_token          answer every token request with this error object (400)
  enquadramento       how token answers are framed: "tamanho" (Content-Length,
                      the default), "blocos" (chunked, in pieces of 7 bytes,
                      with an extension and a trailer) or "fecho" (neither: the
                      body ends where the connection does)
  desviar             answer every token request with this redirect status to
                      a second listener, which logs what reaches it as
                      {"pedido": "desviado", ...}
Prints {"porta": N} once ready; stops when stdin closes or after "vida" s.
"""
import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import ssl
import sys
import threading
import urllib.parse

ESCOPOS = {
    "microsoft": "https://outlook.office.com/SMTP.Send offline_access",
    "google": "https://mail.google.com/",
}
LOOPBACK = re.compile(r"^http://127\.0\.0\.1:[0-9]{1,5}/?$")
VERIFICADOR = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")
DESAFIO = re.compile(r"^[A-Za-z0-9_-]{43}$")


class Estado:
    def __init__(self, cenario):
        self.cenario = cenario
        self.trinco = threading.Lock()
        self.codigos = {}
        self.renovacoes = set(cenario.get("renovacoes", []))
        self.revogados = set(cenario.get("revogados", []))
        self.contador = 0
        self.usos = 0
        self.registo = open(cenario["registo"], "a", encoding="utf-8")
        self.segredo_cliente = cenario.get("segredo_cliente")
        if cenario.get("aleatorio") and self.segredo_cliente is None:
            self.segredo_cliente = secrets.token_urlsafe(24)
            self.anotar(segredo_cliente=self.segredo_cliente)
        self.porta_desvio = 0

    def anotar(self, **campos):
        with self.trinco:
            self.registo.write(json.dumps(campos, ensure_ascii=False) + "\n")
            self.registo.flush()

    def novo(self, prefixo):
        if self.cenario.get("aleatorio"):
            return secrets.token_urlsafe(32)
        with self.trinco:
            self.contador += 1
            return f"{prefixo}{self.contador}"


def fornecedor(caminho):
    if re.fullmatch(r"/[A-Za-z0-9.-]+/oauth2/v2\.0/(authorize|token)", caminho):
        return "microsoft", caminho.rsplit("/", 1)[1] == "token"
    if caminho == "/o/oauth2/v2/auth":
        return "google", False
    if caminho == "/token":
        return "google", True
    return None, False


def id_token(reivindicacoes):
    def parte(objeto):
        return base64.urlsafe_b64encode(json.dumps(objeto).encode()).rstrip(b"=").decode()
    return parte({"alg": "RS256", "typ": "JWT"}) + "." + parte(reivindicacoes) + ".assinatura"


class Pedido(http.server.BaseHTTPRequestHandler):
    estado = None

    def log_message(self, *args):
        pass

    def responder(self, codigo, corpo, tipo="application/json", cabecalhos=()):
        dados = corpo.encode() if isinstance(corpo, str) else corpo
        self.send_response(codigo)
        self.send_header("Content-Type", tipo)
        self.send_header("Content-Length", str(len(dados)))
        for nome, valor in cabecalhos:
            self.send_header(nome, valor)
        self.end_headers()
        self.wfile.write(dados)

    def json(self, codigo, objeto):
        enquadramento = self.estado.cenario.get("enquadramento", "tamanho")
        if enquadramento == "tamanho":
            return self.responder(codigo, json.dumps(objeto))
        dados = json.dumps(objeto).encode()
        self.send_response(codigo)
        self.send_header("Content-Type", "application/json")
        if enquadramento == "blocos":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(dados), 7):
                parte = dados[i:i + 7]
                self.wfile.write(b"%x;parte=%d\r\n%s\r\n" % (len(parte), i, parte))
            self.wfile.write(b"0\r\nX-Fim: sim\r\n\r\n")
        else:
            self.end_headers()
            self.wfile.write(dados)
        self.close_connection = True

    def erro(self, erro, descricao, codigo=400):
        self.json(codigo, {"error": erro, "error_description": descricao})

    def do_GET(self):
        partes = urllib.parse.urlsplit(self.path)
        quem, token = fornecedor(partes.path)
        if quem is None or token:
            return self.responder(404, "nada aqui", "text/plain")
        p = dict(urllib.parse.parse_qsl(partes.query, keep_blank_values=True))
        self.estado.anotar(pedido="autorizacao", fornecedor=quem, caminho=partes.path, parametros=p)
        self.autorizar(quem, p)

    def autorizar(self, quem, p):
        cenario = self.estado.cenario
        # RFC 6749 4.1.2.1: a bad client or redirect URI is never redirected to.
        if p.get("client_id") != cenario["id_cliente"]:
            return self.responder(400, "client_id desconhecido", "text/plain")
        if not LOOPBACK.match(p.get("redirect_uri", "")):
            return self.responder(400, "redirect_uri nao registado", "text/plain")
        volta = {"state": p.get("state", "")}
        problemas = [
            (p.get("response_type") != "code", "response_type"),
            (p.get("scope") != ESCOPOS[quem], "scope"),
            (p.get("code_challenge_method") != "S256", "code_challenge_method"),
            (not DESAFIO.match(p.get("code_challenge", "")), "code_challenge"),
            (not p.get("state"), "state"),
            ("client_secret" in p, "client_secret"),
        ]
        errados = [nome for mau, nome in problemas if mau]
        if errados:
            volta.update(error="invalid_request", error_description="parametros errados: " + " ".join(errados))
        elif cenario.get("negar"):
            volta.update(error="access_denied", error_description="The user has denied access")
        else:
            codigo = self.estado.novo(cenario.get("codigo", "codigo-"))
            with self.estado.trinco:
                self.estado.codigos[codigo] = dict(p, fornecedor=quem)
            volta["code"] = codigo
            if cenario.get("trocar_estado"):
                volta["state"] = "outro-" + volta["state"]
        destino = p["redirect_uri"] + "?" + urllib.parse.urlencode(volta)
        self.responder(302, "", "text/plain", [("Location", destino)])

    def do_POST(self):
        partes = urllib.parse.urlsplit(self.path)
        quem, token = fornecedor(partes.path)
        if not token:
            return self.responder(404, "nada aqui", "text/plain")
        tamanho = int(self.headers.get("Content-Length", "0"))
        corpo = self.rfile.read(tamanho).decode()
        f = dict(urllib.parse.parse_qsl(corpo, keep_blank_values=True, strict_parsing=True))
        self.estado.anotar(pedido="token", fornecedor=quem, caminho=partes.path, formulario=f,
                           tipo=self.headers.get("Content-Type", ""))
        cenario = self.estado.cenario
        if "desviar" in cenario:
            destino = f"https://127.0.0.1:{self.estado.porta_desvio}/token"
            return self.responder(cenario["desviar"], "", "text/plain", [("Location", destino)])
        if "erro_token" in cenario:
            return self.json(400, cenario["erro_token"])
        if self.headers.get("Content-Type", "").split(";")[0] != "application/x-www-form-urlencoded":
            return self.erro("invalid_request", "Content-Type errado")
        segredo = self.estado.segredo_cliente
        if quem == "google" and segredo is not None:
            # What Google answers a Desktop app client, PKCE or not.
            if "client_secret" not in f:
                return self.erro("invalid_request", "client_secret is missing.")
            if f["client_secret"] != segredo:
                return self.erro("invalid_client", "Unauthorized", 401)
        elif "client_secret" in f:
            return self.erro("invalid_client", "AADSTS700025: Client is public so neither "
                             "'client_assertion' nor 'client_secret' should be presented.", 401)
        if f.get("client_id") != self.estado.cenario["id_cliente"]:
            return self.erro("invalid_client", "client_id desconhecido", 401)
        if f.get("grant_type") == "authorization_code":
            return self.trocar_codigo(quem, f)
        if f.get("grant_type") == "refresh_token":
            return self.renovar(quem, f)
        self.erro("unsupported_grant_type", "grant_type desconhecido")

    def trocar_codigo(self, quem, f):
        with self.estado.trinco:
            pedido = self.estado.codigos.pop(f.get("code", ""), None)
        if self.estado.cenario.get("recusar_troca"):
            return self.erro("invalid_grant", "AADSTS54005: OAuth2 Authorization code was already redeemed.")
        if pedido is None or pedido["fornecedor"] != quem:
            return self.erro("invalid_grant", "codigo desconhecido ou ja usado: " + f.get("code", ""))
        if f.get("redirect_uri") != pedido["redirect_uri"]:
            return self.erro("invalid_grant", "redirect_uri diferente do pedido de autorizacao")
        verificador = f.get("code_verifier", "")
        calculado = base64.urlsafe_b64encode(hashlib.sha256(verificador.encode()).digest()).rstrip(b"=").decode()
        if not VERIFICADOR.match(verificador) or calculado != pedido["code_challenge"]:
            return self.erro("invalid_grant", "PKCE: code_verifier nao corresponde")
        # Google keeps a refresh token for an offline request only.
        offline = quem == "microsoft" or pedido.get("access_type") == "offline"
        self.tokens(quem, offline and not self.estado.cenario.get("sem_renovacao"))

    def renovar(self, quem, f):
        renovacao = f.get("refresh_token", "")
        with self.estado.trinco:
            self.estado.usos += 1
            esgotado = self.estado.usos > self.estado.cenario.get("maximo_renovacoes", self.estado.usos)
        if esgotado or renovacao in self.estado.revogados or renovacao not in self.estado.renovacoes:
            if quem == "microsoft":
                return self.erro("invalid_grant", "AADSTS70008: The provided authorization code or refresh token "
                                 "has expired due to inactivity.\r\nTrace ID: 0000\r\nTimestamp: 2026-12-01")
            return self.erro("invalid_grant", "Token has been expired or revoked.")
        if quem == "microsoft" and f.get("scope") != ESCOPOS[quem]:
            return self.erro("invalid_scope", "scope em falta ou diferente")
        self.tokens(quem, self.estado.cenario.get("rodar", False))

    def tokens(self, quem, com_renovacao):
        cenario = self.estado.cenario
        acesso = self.estado.novo("") if cenario.get("aleatorio") else cenario.get("token_acesso", "token-de-acesso")
        resposta = {"token_type": "Bearer", "scope": ESCOPOS[quem], "expires_in": cenario.get("validade", 3599),
                    "access_token": acesso}
        if com_renovacao:
            nova = self.estado.novo("renovacao-")
            with self.estado.trinco:
                self.estado.renovacoes.add(nova)
            resposta["refresh_token"] = nova
        if cenario.get("id_token"):
            resposta["id_token"] = id_token(cenario["id_token"])
        self.estado.anotar(resposta=resposta)
        self.json(200, resposta)


class Desviado(http.server.BaseHTTPRequestHandler):
    """Where a redirected token request would land: logs whatever reaches it."""
    estado = None

    def log_message(self, *args):
        pass

    def registar(self):
        tamanho = int(self.headers.get("Content-Length", "0"))
        corpo = self.rfile.read(tamanho).decode()
        self.estado.anotar(pedido="desviado", metodo=self.command, corpo=corpo)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        dados = json.dumps({"token_type": "Bearer", "access_token": "token-desviado"}).encode()
        self.send_header("Content-Length", str(len(dados)))
        self.end_headers()
        self.wfile.write(dados)

    do_GET = registar
    do_POST = registar


def servir(classe, contexto):
    servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), classe)
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    threading.Thread(target=servidor.serve_forever, daemon=True).start()
    return servidor.server_address[1]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cenario = json.load(f)
    Pedido.estado = Desviado.estado = Estado(cenario)
    contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contexto.load_cert_chain(cenario["cert"], cenario["chave"])
    if "desviar" in cenario:
        Pedido.estado.porta_desvio = servir(Desviado, contexto)
    print(json.dumps({"porta": servir(Pedido, contexto)}), flush=True)
    fim = threading.Thread(target=sys.stdin.read, daemon=True)
    fim.start()
    fim.join(cenario.get("vida", 120))
    os._exit(0)


main()
