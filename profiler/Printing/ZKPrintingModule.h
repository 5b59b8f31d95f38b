#pragma once

/* The profiler's printing module: the print dialog and the printing of a
 * page, in a shared object of its own (lib/<suite>/ZentrikPrinting.so) that
 * the profiler loads when the user first prints, so that the printing
 * library is mapped only in a profiler that prints. The module exports one
 * table, ZKPrintingModuleTable, of the version below. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZK_PRINTING_MODULE_VERSION 1u
#define ZK_PRINTING_MODULE_SYMBOL "ZKPrintingModuleTable"

enum {
    kZKPrintPrinted = 0,
    kZKPrintCancelled = 1,
    kZKPrintFailed = 2,
};

typedef struct ZKPrintingModule {
    uint32_t version; /* ZK_PRINTING_MODULE_VERSION */

    /* Required. Asks in the print dialog, window-modal over `parentWidget`
     * (the host's QWidget, or NULL), and prints the HTML `page` (UTF-16,
     * `pageLength` code units, owned by the caller and only read during the
     * call). Answers kZKPrintPrinted, kZKPrintCancelled (the user declined)
     * or kZKPrintFailed. On failure the printer's name, or the file it was to
     * write, goes to the caller's buffer `where` of `whereCapacity` UTF-16
     * code units (cut to fit, always ending in a 0 unit; nothing is written
     * when the capacity is 0). Runs on the host's main thread. */
    int32_t (*printPage)(void* parentWidget, const uint16_t* page, size_t pageLength, uint16_t* where,
                         size_t whereCapacity);
} ZKPrintingModule;

#ifdef __cplusplus
} /* extern "C" */
#endif
