#!/usr/bin/env python3
"""The program as the clerk meets it on Windows: talonix.exe started from the unpacked
zip, under Wine, with Windows' own platform plugin (its drawing and fonts) on a virtual
display. It opens "Definições", types into a field and checks that the text is drawn
(a screenshot against one with the field cleared, and against one with other text),
opens the guide and the file dialog, and closes with exit code 0.

    janela.py <folder of talonix.exe> <folder for the screenshots>

Run as the Wine user, with DISPLAY and WINEPREFIX set; exits non-zero on a failure."""

import os
import sys

import ecra

# A typed text must change far more pixels than the caret (a line a pixel wide)
# moving along the field.
MINIMO_DE_PIXEIS = 150


def verificar_texto_desenhado(dialogo, capturas):
    escrito = ecra.captura(dialogo, os.path.join(capturas, "definicoes-escrito.png"))
    ecra.teclas(dialogo, "ctrl+a", "BackSpace")
    limpo = ecra.captura(dialogo, os.path.join(capturas, "definicoes-limpo.png"))
    ecra.teclas(dialogo, ("recibos@empresa.pt",))
    outro = ecra.captura(dialogo, os.path.join(capturas, "definicoes-outro.png"))
    for a, b in ((escrito, limpo), (escrito, outro)):
        diferentes = ecra.pixeis_diferentes(a, b)
        if diferentes < MINIMO_DE_PIXEIS:
            raise ecra.Falha(f"o texto escrito não aparece: {os.path.basename(a)} e {os.path.basename(b)} "
                             f"diferem em {diferentes} píxeis")


def main():
    pasta, capturas = sys.argv[1], sys.argv[2]
    os.makedirs(capturas, exist_ok=True)
    # Started as a double click starts it: in its own folder.
    programa = ecra.wine(os.path.join(pasta, "talonix.exe"), cwd=pasta)
    try:
        principal = ecra.esperar_janela("Talonix_V1_6")
        ecra.desenhada(principal, os.path.join(capturas, "principal.png"))

        # Month, year, "Selecionar PDFs", the list, "Enviar Emails", then "Definições".
        ecra.teclas(principal, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        dialogo = ecra.esperar_janela("Definições da Conta de Email", 30)
        # The email field has the focus.
        ecra.teclas(dialogo, ("Talonix 2026",))
        if programa.poll() is not None:
            raise ecra.Falha(f"o programa terminou ao abrir as definições (código {programa.returncode})")
        verificar_texto_desenhado(dialogo, capturas)
        ecra.teclas(dialogo, "Escape")
        ecra.esperar(lambda: not ecra.janelas("Definições da Conta de Email"), 20, "as definições não fecharam")

        ecra.teclas(principal, "F1")
        guia = ecra.esperar_janela("Guia do Talonix", 30)
        ecra.captura(guia, os.path.join(capturas, "guia.png"))
        ecra.teclas(guia, "Escape")
        ecra.esperar(lambda: not ecra.janelas("Guia do Talonix"), 20, "o guia não fechou")

        # Back on "Definições": "Enviar Emails", the list, then "Selecionar PDFs".
        ecra.teclas(principal, "shift+Tab", "shift+Tab", "shift+Tab", "space")
        escolha = ecra.esperar_janela("Selecionar PDFs", 30)
        ecra.captura(escolha, os.path.join(capturas, "escolher-pdfs.png"))
        ecra.teclas(escolha, "Escape")
        ecra.esperar(lambda: not ecra.janelas("Selecionar PDFs"), 20, "a escolha dos PDFs não fechou")

        ecra.teclas(principal, "alt+F4")
        ecra.esperar(lambda: programa.poll() is not None, 30, "o programa não terminou ao fechar a janela")
        if programa.returncode != 0:
            raise ecra.Falha(f"o programa terminou com o código {programa.returncode}")
    finally:
        if programa.poll() is None:
            programa.kill()
    print(f"janela: definições, texto desenhado, guia, escolha dos PDFs, saída limpa; capturas em {capturas}")


if __name__ == "__main__":
    try:
        main()
    except ecra.Falha as falha:
        print(f"janela: FALHOU: {falha}", file=sys.stderr)
        sys.exit(1)
