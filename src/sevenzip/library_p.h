#pragma once

// Inside the 7-Zip binding: the loaded library as the extraction uses it.

#include "sevenzip/interfaces.h"
#include "sevenzip/sevenzip.h"

namespace SevenZip {

// The library's exported functions, and the allocator its strings come from.
using Symbol = void (*)();
using SysAllocStringFunction = Bstr(SEVENZIP_CALL *)(const OleChar *);
using SysFreeStringFunction = void(SEVENZIP_CALL *)(Bstr);

struct Library::Private
{
    Private() = default;
    ~Private(); // unloads the library
    Private(const Private &) = delete;
    Private &operator=(const Private &) = delete;
    void *handle = nullptr;
    Symbol createObject = nullptr;
    SysAllocStringFunction allocString = nullptr;
    SysFreeStringFunction freeString = nullptr;
};

} // namespace SevenZip
