// The executor's own routines, beside its main module.
#pragma once

#include <cstdint>

// The diskette estimate for the target spec (letter and colon): the panel,
// its key, the verdict in ilen (1 go on, 0 stop).
void StrCalc(char* spec);

// The size and room check of a backup, copy or xcopy: totals the source's
// files, refuses a copy that does not fit, runs the estimate for a diskette.
// Verdict in ilen: 1 go on to the confirmation, 0 stop.
void CopyRoomCheck();

// Reads the free-space figures of a drive into t_clusters, a_clusters,
// sect_per_cluster, bytes_per_sect, t_bytes and a_bytes; the DOS error of the
// query (0 when read). For a Backup onto a diskette that holds no file system
// yet (BACKUP formats each diskette as it comes), the figures of the drive's
// format on a diskette just formatted; *as_formatted then says so.
int ReadDiskFigures(std::int16_t drive, bool* as_formatted = nullptr);
// Why the figures of a drive could not be read, for the panel: a diskette
// drive that is not ready is empty (no diskette in it), one whose diskette
// holds no file system has a diskette not formatted.
const char* FiguresReason(std::int16_t drive, int rc);

// Waits for one key; an extended key's second code is read too. Returns the
// key (the scan code for an extended key).
std::int16_t ExecKey();

// Clears the message rows 12 and 13 across the upper frame.
void ExecClearMessages();

// A framed message on row 12 and, when second is not empty, row 13; then a key.
void ExecMessage(const char* first, const char* second);

// A text on the status row 29 in the highlight colour, the row cleared first.
void ExecStatus(const char* text);
