// The disk database engine: one include for the units that keep a database file. The shared database
// data of an open file (VDBDiskEngineDatabase), the page store and the file format (VDBDiskEnginePages),
// the free-space maps (VDBDiskEngineSpace), the table pages cache (VDBDiskEngineTablePages), internal
// files (VDBDiskEngineFiles), the system directory and table list (VDBDiskEngineDirectory), the session
// slots (VDBDiskEngineSessions), the table locks (VDBDiskEngineLocks), file access (VDBDiskEngineFile)
// and page encryption (VDBDiskEngineCrypt).
#pragma once

#include "engine/storage/crypto/VDBDiskEngineCrypt.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/file/VDBDiskEngineDirectory.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEngineFiles.h"
#include "engine/storage/file/VDBDiskEngineLocks.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSessions.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "engine/storage/file/VDBDiskEngineTablePages.h"
