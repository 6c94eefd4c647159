; The Talonix installer: for the user who runs it, without administrator rights.
;   makensis -DVERSAO=1.6 -DVERSAO_WINDOWS=1.6.0.0 -DPACOTE=<folder of the program>
;            -DFICHEIROS=<list of its files, for the uninstaller> -DSAIDA=<installer> talonix.nsi
; The program goes to %LOCALAPPDATA%\Programs\Talonix, replaced whole by each version;
; the working folder, where the settings, the key and the send log live, is
; %LOCALAPPDATA%\Talonix, which is never synchronised to the cloud and which neither an
; upgrade nor the uninstaller ever touches.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh

!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talonix"
!define PASTA_TRABALHO "$LOCALAPPDATA\Talonix"
!define EDITOR "Equipa Talonix"

Name "Talonix"
OutFile "${SAIDA}"
InstallDir "$LOCALAPPDATA\Programs\Talonix"
BrandingText "Talonix ${VERSAO}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSAO_WINDOWS}"
VIFileVersion "${VERSAO_WINDOWS}"
VIAddVersionKey /LANG=2070 "ProductName" "Talonix"
VIAddVersionKey /LANG=2070 "CompanyName" "${EDITOR}"
VIAddVersionKey /LANG=2070 "FileDescription" "Instalação do Talonix"
VIAddVersionKey /LANG=2070 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=2070 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=2070 "LegalCopyright" "© 2026 ${EDITOR}"

!define MUI_ICON "talonix.ico"
!define MUI_UNICON "talonix.ico"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TITLE "Instalação do Talonix ${VERSAO}"
!define MUI_WELCOMEPAGE_TEXT "O Talonix envia por email a cada funcionário o seu recibo de vencimento.$\r$\n$\r$\nÉ instalado só para si, sem precisar de direitos de administrador. As definições, a chave da senha e o registo dos envios ficam na pasta $\"${PASTA_TRABALHO}$\", que a instalação de uma versão nova e a desinstalação nunca apagam.$\r$\n$\r$\nSe o Talonix estiver aberto, feche-o antes de continuar.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "Atalhos"
!define MUI_PAGE_HEADER_SUBTEXT "Escolha onde quer o atalho do Talonix."
!define MUI_COMPONENTSPAGE_TEXT_TOP "O atalho do menu Iniciar é sempre criado. $_CLICK"
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Atalhos:"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_HEADER_TEXT "A instalar"
!define MUI_PAGE_HEADER_SUBTEXT "Aguarde enquanto o Talonix é instalado."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Instalação concluída"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "O Talonix foi instalado."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Instalação interrompida"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "O Talonix não foi instalado."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "O Talonix está instalado"
!define MUI_FINISHPAGE_TEXT "Abra-o sempre pelo atalho «Talonix» do menu Iniciar: assim trabalha na pasta $\"${PASTA_TRABALHO}$\".$\r$\n$\r$\nClique em Terminar para fechar esta janela."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o Talonix"
!define MUI_FINISHPAGE_RUN_FUNCTION AbrirTalonix
!define MUI_FINISHPAGE_BUTTON "&Terminar"
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_HEADER_TEXT "Desinstalar o Talonix"
!define MUI_PAGE_HEADER_SUBTEXT "Remover o Talonix deste computador."
!define MUI_UNCONFIRMPAGE_TEXT_TOP "O Talonix é removido da pasta abaixo. A pasta de trabalho $\"${PASTA_TRABALHO}$\", com as definições, a chave da senha e o registo dos envios, fica como está."
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "A desinstalar"
!define MUI_PAGE_HEADER_SUBTEXT "Aguarde enquanto o Talonix é removido."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Desinstalação concluída"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "O Talonix foi removido. A pasta de trabalho ficou como estava."
; The page above leaves these two defined (the others it clears).
!undef MUI_INSTFILESPAGE_ABORTHEADER_TEXT
!undef MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Desinstalação interrompida"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "O Talonix não foi removido."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Portuguese"

; NSIS's Portuguese has Brazilian forms in the texts these pages show; these are
; European Portuguese.
LangString ^SetupCaption ${LANG_PORTUGUESE} "Instalação do Talonix"
LangString ^UninstallCaption ${LANG_PORTUGUESE} "Desinstalação do Talonix"
LangString ^InstallingSubCaption ${LANG_PORTUGUESE} ": A instalar os ficheiros"
LangString ^UninstallingSubCaption ${LANG_PORTUGUESE} ": A desinstalar"
LangString ^UninstallingSubText ${LANG_PORTUGUESE} "A desinstalar de:"
LangString ^ComponentsText ${LANG_PORTUGUESE} "Marque o que quer instalar. $_CLICK"
LangString ^ComponentsSubText2_NoInstTypes ${LANG_PORTUGUESE} "Escolha o que quer instalar:"
LangString ^CreateFolder ${LANG_PORTUGUESE} "A criar a pasta: "
LangString ^CreateShortcut ${LANG_PORTUGUESE} "A criar o atalho: "
LangString ^CreatedUninstaller ${LANG_PORTUGUESE} "A criar o desinstalador: "
LangString ^Delete ${LANG_PORTUGUESE} "A apagar o ficheiro: "
LangString ^DeleteOnReboot ${LANG_PORTUGUESE} "A apagar ao reiniciar: "
LangString ^ErrorCreatingShortcut ${LANG_PORTUGUESE} "Erro ao criar o atalho: "
LangString ^Exec ${LANG_PORTUGUESE} "A executar: "
LangString ^ExecShell ${LANG_PORTUGUESE} "A abrir: "
LangString ^Extract ${LANG_PORTUGUESE} "A extrair: "
LangString ^ErrorWriting ${LANG_PORTUGUESE} "Extrair: erro ao escrever o ficheiro "
LangString ^OutputFolder ${LANG_PORTUGUESE} "Pasta de destino: "
LangString ^RemoveFolder ${LANG_PORTUGUESE} "A remover a pasta: "
LangString ^Rename ${LANG_PORTUGUESE} "A mudar o nome: "
LangString ^CopyDetails ${LANG_PORTUGUESE} "Copiar os detalhes para a área de transferência"
LangString ^FileError ${LANG_PORTUGUESE} "Não foi possível escrever o ficheiro:$\r$\n$\r$\n$0$\r$\n$\r$\nSe o Talonix estiver aberto, feche-o e clique em Repetir.$\r$\nClique em Abortar para interromper a instalação, ou em Ignorar para deixar este ficheiro como está."
LangString ^FileError_NoIgnore ${LANG_PORTUGUESE} "Não foi possível escrever o ficheiro:$\r$\n$\r$\n$0$\r$\n$\r$\nSe o Talonix estiver aberto, feche-o e clique em Repetir.$\r$\nClique em Cancelar para interromper a instalação."

Section "Menu Iniciar" SecPrograma
    SectionIn RO
    SetShellVarContext current
    ; An earlier version: its own uninstaller removes exactly the files it installed
    ; (a file this version no longer has must not stay behind: Qt loads every plugin
    ; in its folders), and the shortcuts and entry that are made again below.
    IfFileExists "$INSTDIR\Desinstalar.exe" 0 +3
        ExecWait '"$INSTDIR\Desinstalar.exe" /S _?=$INSTDIR'
        Delete "$INSTDIR\Desinstalar.exe"

    SetOutPath "$INSTDIR"
    File /r "${PACOTE}/*"
    WriteUninstaller "$INSTDIR\Desinstalar.exe"

    ; The shortcut starts the program in its working folder (NSIS gives a shortcut
    ; the output folder as "Iniciar em").
    CreateDirectory "${PASTA_TRABALHO}"
    SetOutPath "${PASTA_TRABALHO}"
    CreateShortcut "$SMPROGRAMS\Talonix.lnk" "$INSTDIR\talonix.exe" "" "$INSTDIR\talonix.exe" 0 \
        SW_SHOWNORMAL "" "Envio dos recibos de vencimento por email"

    ; "Aplicações instaladas".
    WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayName" "Talonix"
    WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
    WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "Publisher" "${EDITOR}"
    WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\talonix.exe,0"
    WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
    WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
    WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoModify" 1
    WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "EstimatedSize" $0
SectionEnd

Section /o "Ambiente de trabalho" SecAmbiente
    SetShellVarContext current
    SetOutPath "${PASTA_TRABALHO}"
    CreateShortcut "$DESKTOP\Talonix.lnk" "$INSTDIR\talonix.exe" "" "$INSTDIR\talonix.exe" 0 \
        SW_SHOWNORMAL "" "Envio dos recibos de vencimento por email"
SectionEnd

Function .onInit
    SetShellVarContext current
    ; Over an earlier version, the desktop shortcut stays if it was there.
    IfFileExists "$DESKTOP\Talonix.lnk" 0 +2
        SectionSetFlags ${SecAmbiente} ${SF_SELECTED}
FunctionEnd

; In the working folder, as the shortcut starts it.
Function AbrirTalonix
    SetOutPath "${PASTA_TRABALHO}"
    Exec '"$INSTDIR\talonix.exe"'
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    ; Only the files this version installed; the working folder is never touched.
    !include "${FICHEIROS}"
    Delete "$INSTDIR\Desinstalar.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Talonix.lnk"
    Delete "$DESKTOP\Talonix.lnk"
    DeleteRegKey HKCU "${CHAVE_DESINSTALAR}"
SectionEnd
