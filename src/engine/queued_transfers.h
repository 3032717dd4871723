// Several transfers in flight per stream: each has its own record and its own buffers, and a
// new one is issued the moment one ends. How their ends are found: see TransferQueue.
#pragma once
#include <windows.h>
#include <cstdint>

#include "engine/engine_run.h"

// Once the target is open and measured: the buffers and the records for run.queue.depth
// transfers per stream of blocks of this size. False (and nothing held) when they cannot be
// had; the run then goes one transfer at a time.
bool OpenTransferQueue(EngineRunState& run, uint32_t block);
// Keeps every transfer in flight, issuing no more once the slot's time is up, and takes the
// next one that ends, waiting up to waitMs for it (never past the slot's end). Returns the
// bytes it counts: a write or a read that ended well (in the write+read modes, once its
// read-back has, and verified where asked); failures count as errors. A transfer whose block
// a write in flight covers with other bytes waits until that write has ended.
uint32_t RunQueuedStep(EngineRunState& run, DWORD waitMs);
// At the close of a slot: takes one transfer that has ended already, without waiting and
// without issuing another, and sets counted to what it counts (as RunQueuedStep returns).
// False when none has ended.
bool TakeEndedTransfer(EngineRunState& run, uint32_t& counted);
// Waits for every transfer still in flight, then frees what the queue held. Safe when no
// queue was opened.
void CloseTransferQueue(EngineRunState& run);
