/*
 * Wraps RegCloseKey as a void function, dropping its status code.
 */
#include "foundation/WinHandle.h"

#include "platform/registry.h"

void CloseRegKey(HKEY key) {
    RegCloseKey(key);
}
