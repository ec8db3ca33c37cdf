// The disk database engine: one include for the units that keep a database file. The page store and the
// file format (VDBDiskEnginePages), the free-space maps (VDBDiskEngineSpace), the table pages cache
// (VDBDiskEngineTablePages), internal files (VDBDiskEngineFiles), the system directory and table list
// (VDBDiskEngineDirectory), the session slots (VDBDiskEngineSessions), the table locks
// (VDBDiskEngineLocks), file access (VDBDiskEngineFile) and page encryption (VDBDiskEngineCrypt).
#pragma once

#include "engine/storage/VDBDiskEngineCrypt.h"
#include "engine/storage/VDBDiskEngineDirectory.h"
#include "engine/storage/VDBDiskEngineFile.h"
#include "engine/storage/VDBDiskEngineFiles.h"
#include "engine/storage/VDBDiskEngineLocks.h"
#include "engine/storage/VDBDiskEnginePages.h"
#include "engine/storage/VDBDiskEngineSessions.h"
#include "engine/storage/VDBDiskEngineSpace.h"
#include "engine/storage/VDBDiskEngineTablePages.h"
