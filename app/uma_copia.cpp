/*
 * Tries once, without waiting, to take the folder's lock, and treats only a lock held elsewhere as
 * a refusal.
 */
#include "app/uma_copia.h"

#include "gui/dialogos.h"

namespace talonix {

UmaCopia::UmaCopia()
    : trinco_(QString::fromLatin1(LOCK_FILE))
{
    trinco_.setStaleLockTime(0);
    obtida_ = trinco_.tryLock(0) || trinco_.error() != QLockFile::LockFailedError;
    if (!obtida_) {
        dialogos::avisar_sem_janela(QStringLiteral("Aviso"), QStringLiteral("O Talonix já está aberto nesta pasta."));
    }
}

} // namespace talonix
