#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QProcess;

namespace talonix {

// How much one document's reading may take before it counts as unreadable.
struct LimitesLeitura {
    // To open the document, and from each page to the next.
    std::chrono::milliseconds espera = std::chrono::seconds(15);
    // The whole document gets `espera` plus this for each of its pages: a long
    // file of ordinary pages (a few milliseconds each) has time to spare, and a
    // costly one ends in proportion to its length.
    std::chrono::milliseconds por_pagina = std::chrono::milliseconds(50);
    // The reader's memory: its address space on Linux, its committed memory on
    // Windows. A reader past it ends.
    qint64 memoria = qint64(500) << 20;
    // A document with more pages is not read.
    int paginas = 100000;
};

// The bounds of every reading that starts from now on (`memoria`: of every
// reader started from now on). The product keeps the defaults; tests lower
// them before anything is read.
LimitesLeitura& limites_leitura();

// The reader program. Empty, as the product leaves it: talonix-leitor beside
// this program's executable. Tests name the build's, before anything is read.
QString& programa_leitor();

enum class FimLeitura {
    // Every page's text came.
    Lido,
    // The document or one of its pages cannot be read: not a PDF, damaged,
    // truncated, locked with a password.
    Ilegivel,
    // Past `espera`, or past the time of the whole document.
    Demorado,
    PaginasDemais,
    // The reader ended in the middle (past its memory, or it crashed), broke
    // the frames, or could not be started.
    LeitorFalhou,
    // The caller's stop request.
    Interrompido,
};

// Reads PDFs through a reader process of its own, which lays the text out with
// Poppler. The process is started at the first document and kept for the next
// ones; one that was ended (past a bound, crashed, stopped) is started again
// for the next document. Belongs to the thread that made it; only the stop
// request comes from elsewhere.
class LeitorPdf {
public:
    LeitorPdf();
    // Ends the reader process, whatever it is doing.
    ~LeitorPdf();
    LeitorPdf(const LeitorPdf&) = delete;
    LeitorPdf& operator=(const LeitorPdf&) = delete;

    // Reads the document at `caminho` (relative to the working directory),
    // handing each page's text to `pagina` in order as it arrives, "" for a
    // page without text; anything but Lido means that the pages handed over
    // are not the whole document. Returns within a tenth of a second of
    // `parar` being set, from any thread.
    FimLeitura ler(const QString& caminho, const std::function<void(const QString&)>& pagina,
        const std::atomic_bool* parar = nullptr);

    // The reader process's id; 0 when it has none running. For tests and
    // diagnostics.
    qint64 id_do_leitor() const;

    // The calling thread's reader, made at its first use and ended with the
    // thread (the main thread's with the application object).
    static LeitorPdf& do_fio();

private:
    // One request to the reader, started when it has none; `respondeu` when
    // any byte of an answer came.
    FimLeitura pedir(const QString& absoluto, const LimitesLeitura& limites,
        const std::function<void(const QString&)>& pagina, const std::atomic_bool* parar, bool& respondeu);
    bool iniciar();
    void terminar();

    std::unique_ptr<QProcess> processo_;
};

} // namespace talonix
