#pragma once

#include <QColor>
#include <QString>

// The program's dark look, written once: the style sheets that its windows and
// widgets carry, and the colours that the payslip list paints with. The sheets
// are exact texts; the colours that both name are the same values.
namespace talonix::estilo {

// On a window or dialog, so that every child inherits the dark background and
// white text.
inline const QString janela = QStringLiteral("background-color: #202124; color: white;");
// The button that does a window's main work: "Enviar Emails", "Guardar".
inline const QString botao_verde = QStringLiteral("background-color:#4CAF50; color:white; font-weight:bold;");
// The other buttons that stand out: "Definições", the sign-in in the browser.
inline const QString botao_azul = QStringLiteral("background-color:#4285F4; color:white; font-weight:bold;");
inline const QString barra_progresso
    = QStringLiteral("QProgressBar { background-color: #333; color: white; border: 1px solid #555; "
                     "height: 18px; border-radius: 4px; text-align: center; }"
                     "QProgressBar::chunk { background-color: #4CAF50; width: 10px; }");
inline const QString rodape = QStringLiteral("color: #888; font-size: 11px; margin-top: 6px;");
// The window's white text would hide which actions of a menu are off.
inline const QString menu = QStringLiteral("QMenu::item:disabled { color: #9AA0A6; }");
// A status line that reports success, or a failure.
inline const QString texto_certo = QStringLiteral("color: #81C995;");
inline const QString texto_falha = QStringLiteral("color: #F28B82;");

// The window's background, and an item selected on it.
inline constexpr QColor fundo { 0x20, 0x21, 0x24 };
inline constexpr QColor fundo_selecionado { 0x3C, 0x40, 0x43 };
// The edge and focus frame of the current item.
inline constexpr QColor acento { 0x8A, 0xB4, 0xF8 };
// What is read less often than the rest: a folder, "a ler…".
inline constexpr QColor texto_secundario { 0xB0, 0xB0, 0xB0 };

// The marks of the list, each readable on both backgrounds above.
inline constexpr QColor vermelho { 0xFF, 0x8A, 0x80 };
inline constexpr QColor amarelo { 0xFD, 0xD6, 0x63 };
inline constexpr QColor lilas { 0xE1, 0xA6, 0xF0 };
inline constexpr QColor ciano { 0x78, 0xD9, 0xEC };
inline constexpr QColor verde { 0x81, 0xC9, 0x95 };
inline constexpr QColor cinzento { 0xBD, 0xBD, 0xBD };

} // namespace talonix::estilo
