/* Resource identifiers of the module, shared by the resource script and the code. */
#pragma once

#define IDB_TILE_IMAGE 101
