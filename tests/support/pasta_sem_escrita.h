#pragma once

#include <QDir>
#include <QString>

#include <windows.h>

#include <sddl.h>

namespace talonix::teste {

// A folder whose access list lets everyone read and nobody write, as a clerk's folder
// on the company's file server may be; on destruction everyone may write again, and
// the folder is removed.
class PastaSemEscrita {
public:
    explicit PastaSemEscrita(const QString& caminho)
        : caminho_(caminho)
        , aplicada_(QDir().mkdir(caminho) && aplicar(L"D:P(A;OICI;GRGX;;;WD)"))
    {
    }
    ~PastaSemEscrita()
    {
        aplicar(L"D:P(A;OICI;GA;;;WD)");
        QDir(caminho_).removeRecursively();
    }
    PastaSemEscrita(const PastaSemEscrita&) = delete;
    PastaSemEscrita& operator=(const PastaSemEscrita&) = delete;

    bool aplicada() const { return aplicada_; }

private:
    bool aplicar(const wchar_t* sddl) const
    {
        PSECURITY_DESCRIPTOR descritor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descritor, nullptr)) {
            return false;
        }
        const bool feito = SetFileSecurityW(
            reinterpret_cast<const wchar_t*>(caminho_.utf16()), DACL_SECURITY_INFORMATION, descritor);
        LocalFree(descritor);
        return feito;
    }

    QString caminho_;
    bool aplicada_;
};

} // namespace talonix::teste
