// Holds a file open the way Excel holds an open workbook: others may read it but not
// write it. Prints "aberto" once the file is held and lets it go when stdin closes.
// Usage: segurar_ficheiro <file>
#include <windows.h>

#include <shellapi.h>

int main()
{
    int n = 0;
    wchar_t** argumentos = CommandLineToArgvW(GetCommandLineW(), &n);
    if (argumentos == nullptr || n != 2) {
        return 2;
    }
    const HANDLE ficheiro = CreateFileW(argumentos[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ficheiro == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD feito = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "aberto\n", 7, &feito, nullptr);
    char bloco[64];
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), bloco, sizeof bloco, &feito, nullptr) && feito > 0) { }
    CloseHandle(ficheiro);
    return 0;
}
