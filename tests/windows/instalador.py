#!/usr/bin/env python3
"""The installer as the clerk meets it, under Wine: an older version installed silently,
its Start-menu shortcut read back (target and working folder), the program started
through it writing its files in the working folder, a second start in the same folder
refused, the newer version installed over it keeping the working folder's files byte
for byte and leaving none of the older version's own files behind, and the uninstaller
leaving the working folder as it was.

    instalador.py <older installer> <older version> <newer installer> <newer version>
                  <name of a file only the older version installs, relative to the program>

Run as the Wine user in a Wine prefix of its own, with DISPLAY set; exits non-zero when
a check fails, after running every check that can still run."""

import hashlib
import os
import subprocess
import sys
import time

import atalho
import ecra

CHAVE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talonix"
TITULO = "Talonix_V1_6"

falhas = []


def verificar(condicao, descricao):
    print(f"  {'ok   ' if condicao else 'FALHA'} {descricao}")
    if not condicao:
        falhas.append(descricao)
    return condicao


def instalar(instalador):
    resultado = subprocess.run(["wine", instalador, "/S"], capture_output=True, text=True, timeout=300)
    return resultado.returncode


def valor_registo(nome):
    resultado = subprocess.run(["wine", "reg", "query", CHAVE, "/v", nome], capture_output=True, text=True)
    for linha in resultado.stdout.splitlines():
        partes = linha.split(None, 2)
        if len(partes) == 3 and partes[0] == nome:
            return partes[2].strip()
    return None


def impressoes(pasta):
    """SHA-256 of every file under pasta, by relative name."""
    resultado = {}
    for raiz, _, ficheiros in os.walk(pasta):
        for nome in ficheiros:
            caminho = os.path.join(raiz, nome)
            with open(caminho, "rb") as f:
                resultado[os.path.relpath(caminho, pasta)] = hashlib.sha256(f.read()).hexdigest()
    return resultado


def iniciar_pelo_atalho(lnk):
    # start.exe opens a shortcut as Explorer does: its target, in its "Iniciar em".
    return subprocess.Popen(["wine", "start", "/unix", lnk])


def guardar_definicoes(principal):
    """Through the window: "Definições", an account with a password, "Guardar"."""
    ecra.teclas(principal, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
    dialogo = ecra.esperar_janela("Definições da Conta de Email", 30)
    # Email, SMTP user, server, port, password; Enter is "Guardar".
    ecra.teclas(dialogo, ("recibos@empresa.pt",), "Tab", "Tab", ("smtp.empresa.pt",), "Tab", "Tab",
                ("segredo",), "Return")
    confirmacao = ecra.esperar_janela("Guardado", 30)
    ecra.teclas(confirmacao, "Return")
    ecra.esperar(lambda: not ecra.janelas("Definições da Conta de Email"), 20, "as definições não fecharam")


def segundo_arranque_recusado(lnk, primeiro):
    """Starts the program again in the same folder: it must end without a window of its
    own (a message it shows on the way is answered with Enter)."""
    antes = set(ecra.processos("talonix.exe"))
    iniciar_pelo_atalho(lnk).wait(timeout=60)
    segunda_janela = False
    fim = time.monotonic() + 30
    novos = set()
    while time.monotonic() < fim:
        novos = set(ecra.processos("talonix.exe")) - antes
        if not novos and time.monotonic() > fim - 25:
            break  # it started (or never did) and has ended
        for pid in novos:
            for janela in ecra.xdotool("search", "--onlyvisible", "--pid", str(pid)):
                if janela == primeiro:
                    continue
                if ecra.xdotool("getwindowname", janela) == [TITULO]:
                    segunda_janela = True
                else:
                    ecra.teclas(janela, "Return")
        if segunda_janela:
            break
        time.sleep(0.5)
    verificar(not segunda_janela, "um segundo arranque na mesma pasta não abre outra janela")
    verificar(not novos, "e termina")
    # Whatever it left running ends now, as the clerk would close it.
    for pid in novos:
        for janela in ecra.xdotool("search", "--onlyvisible", "--pid", str(pid)):
            ecra.teclas(janela, "alt+F4")
    try:
        ecra.esperar(lambda: not set(ecra.processos("talonix.exe")) & novos, 30, "")
    except ecra.Falha:
        for pid in set(ecra.processos("talonix.exe")) & novos:
            os.kill(pid, 9)


def fechar(principal):
    antes = ecra.processos("talonix.exe")
    ecra.teclas(principal, "alt+F4")
    try:
        ecra.esperar(lambda: not set(antes) & set(ecra.processos("talonix.exe")), 30, "")
        return True
    except ecra.Falha:
        return False


def main():
    antigo, versao_antiga, novo, versao_nova, so_do_antigo = sys.argv[1:6]
    locais_win, locais = ecra.caminho_windows("LOCALAPPDATA")
    _, dados = ecra.caminho_windows("APPDATA")
    programa_win = locais_win + r"\Programs\Talonix"
    programa = os.path.join(locais, "Programs", "Talonix")
    trabalho_win = locais_win + r"\Talonix"
    trabalho = os.path.join(locais, "Talonix")
    lnk = os.path.join(dados, "Microsoft", "Windows", "Start Menu", "Programs", "Talonix.lnk")
    _, perfil = ecra.caminho_windows("USERPROFILE")
    ambiente = os.path.join(perfil, "Desktop", "Talonix.lnk")

    print(f"Versão {versao_antiga}, instalada em silêncio:")
    verificar(instalar(antigo) == 0, "o instalador termina com o código 0")
    verificar(os.path.isfile(os.path.join(programa, "talonix.exe")), f"o programa está em {programa_win}")
    verificar(os.path.isfile(os.path.join(programa, so_do_antigo)), f"com {so_do_antigo}")
    verificar(os.path.isdir(trabalho), f"a pasta de trabalho {trabalho_win} existe")
    verificar(not os.path.exists(ambiente), "sem atalho no ambiente de trabalho (não foi pedido)")
    if verificar(os.path.isfile(lnk), "o atalho do menu Iniciar existe"):
        lido = atalho.ler(lnk)
        verificar(lido.get("alvo", "").lower() == (programa_win + r"\talonix.exe").lower(),
                  f"o atalho abre {programa_win}\\talonix.exe (lido: {lido.get('alvo')})")
        verificar(lido.get("pasta_de_trabalho", "").lower() == trabalho_win.lower(),
                  f"e começa em {trabalho_win} (lido: {lido.get('pasta_de_trabalho')})")
    verificar(valor_registo("DisplayName") == "Talonix", "«Aplicações instaladas» mostra Talonix")
    verificar(valor_registo("DisplayVersion") == versao_antiga, f"com a versão {versao_antiga}")
    verificar(valor_registo("Publisher") == "Equipa Talonix", "e o editor Equipa Talonix")

    print("O programa, aberto pelo atalho:")
    iniciar_pelo_atalho(lnk).wait(timeout=60)
    principal = ecra.esperar_janela(TITULO)
    guardar_definicoes(principal)
    escritos = sorted(os.listdir(trabalho))
    verificar({"config.json", ".key"} <= set(escritos), f"guarda as definições na pasta de trabalho ({escritos})")
    verificar(not os.path.exists(os.path.join(programa, "config.json")), "e nada na pasta do programa")
    segundo_arranque_recusado(lnk, principal)
    verificar(fechar(principal), "fecha quando a janela fecha")
    for pid in ecra.processos("talonix.exe"):
        os.kill(pid, 9)  # so that what follows still finds its files free
    ficheiros = impressoes(trabalho)

    print(f"Versão {versao_nova}, instalada por cima:")
    verificar(instalar(novo) == 0, "o instalador termina com o código 0")
    verificar(os.path.isfile(os.path.join(programa, "talonix.exe")), "o programa está lá")
    verificar(not os.path.exists(os.path.join(programa, so_do_antigo)), f"sem {so_do_antigo} da versão anterior")
    verificar(impressoes(trabalho) == ficheiros, "a pasta de trabalho ficou igual, byte a byte")
    verificar(valor_registo("DisplayVersion") == versao_nova, f"«Aplicações instaladas» mostra {versao_nova}")
    verificar(os.path.isfile(lnk) and atalho.ler(lnk).get("pasta_de_trabalho", "").lower() == trabalho_win.lower(),
              "o atalho continua a começar na pasta de trabalho")

    print("Desinstalado em silêncio:")
    subprocess.run(["wine", os.path.join(programa, "Desinstalar.exe"), "/S"], timeout=120)
    # The uninstaller runs again from a copy in the temporary folder and returns at once.
    try:
        ecra.esperar(lambda: not os.path.exists(programa), 120, "")
    except ecra.Falha:
        pass
    verificar(not os.path.exists(programa), f"{programa_win} foi removida")
    verificar(not os.path.exists(lnk), "o atalho do menu Iniciar foi removido")
    verificar(valor_registo("DisplayName") is None, "«Aplicações instaladas» já não mostra o Talonix")
    verificar(impressoes(trabalho) == ficheiros, "a pasta de trabalho ficou igual, byte a byte")

    if falhas:
        print(f"instalador: {len(falhas)} verificações falharam", file=sys.stderr)
        sys.exit(1)
    print("instalador: todas as verificações passaram")


if __name__ == "__main__":
    try:
        main()
    except ecra.Falha as falha:
        print(f"instalador: FALHOU: {falha}", file=sys.stderr)
        sys.exit(1)
