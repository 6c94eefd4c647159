"""What the Windows tests under Wine share: finding a program's windows on the virtual
display, keys and screenshots through xdotool and ImageMagick, and waiting with a
time limit. DISPLAY and WINEPREFIX come from the caller."""

import os
import re
import subprocess
import time


class Falha(Exception):
    pass


def esperar(condicao, prazo, descricao):
    """Returns condicao()'s first true value within prazo seconds, or fails."""
    fim = time.monotonic() + prazo
    while True:
        valor = condicao()
        if valor:
            return valor
        if time.monotonic() > fim:
            raise Falha(f"após {prazo} s: {descricao}")
        time.sleep(0.25)


def xdotool(*argumentos):
    return subprocess.run(["xdotool", *argumentos], capture_output=True, text=True).stdout.split()


def janelas(nome):
    """The visible windows whose title is exactly nome."""
    return xdotool("search", "--onlyvisible", "--name", f"^{nome}$")


def esperar_janela(nome, prazo=60):
    return esperar(lambda: janelas(nome), prazo, f"nenhuma janela «{nome}»")[0]


def teclas(janela, *sequencia):
    """Focuses the window and types: a sequence of xdotool key names, or text in a
    one-item tuple ("texto",)."""
    xdotool("windowfocus", "--sync", janela)
    time.sleep(0.3)
    for item in sequencia:
        if isinstance(item, tuple):
            xdotool("type", "--delay", "40", item[0])
        else:
            xdotool("key", "--delay", "80", item)
        time.sleep(0.3)
    # What was typed is drawn before anyone looks.
    time.sleep(1.0)


def captura(janela, ficheiro):
    subprocess.run(["import", "-window", janela, ficheiro], check=True)
    return ficheiro


def desenhada(janela, ficheiro):
    """Takes the window's screenshot once it shows more than a plain background."""
    def tirada():
        captura(janela, ficheiro)
        cores = subprocess.run(["convert", ficheiro, "-format", "%k", "info:"], capture_output=True, text=True)
        return int(cores.stdout.strip() or 0) > 2
    esperar(tirada, 30, "a janela não foi desenhada")
    return ficheiro


def pixeis_diferentes(a, b):
    """How many pixels differ between two screenshots of the same size."""
    resultado = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    if resultado.returncode > 1:
        raise Falha(f"compare falhou: {resultado.stderr.strip()}")
    return int(float(resultado.stderr.split()[0]))


def wine(*argumentos, **opcoes):
    """Starts a Windows program under Wine and returns the process."""
    return subprocess.Popen(["wine", *argumentos], **opcoes)


def caminho_windows(variavel):
    """The Unix path of a Windows folder named by an environment variable of the Wine
    user (LOCALAPPDATA, APPDATA)."""
    saida = subprocess.run(["wine", "cmd", "/c", f"echo %{variavel}%"], capture_output=True, text=True,
                           check=True).stdout.strip()
    unix = subprocess.run(["winepath", "-u", saida], capture_output=True, text=True, check=True).stdout.strip()
    return saida, unix


def processos(nome_exe):
    """Process ids of this user's Windows programs named nome_exe: Wine runs each as a
    Linux process whose command line starts with the program's Windows path."""
    ids = []
    for entrada in os.listdir("/proc"):
        if not entrada.isdigit():
            continue
        try:
            if os.stat(f"/proc/{entrada}").st_uid != os.getuid():
                continue
            with open(f"/proc/{entrada}/cmdline", "rb") as f:
                programa = f.read().split(b"\0")[0].decode("utf-8", "replace")
        except OSError:
            continue
        if re.split(r"[\\/]", programa)[-1].lower() == nome_exe.lower():
            ids.append(int(entrada))
    return ids
