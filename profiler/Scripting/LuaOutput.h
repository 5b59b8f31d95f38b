#pragma once

#include "Model/Interface/IQVD_Object.h"

#include <QString>

// Where a profile script's log text and log clearing go.
class ILuaOutput : public IQVD_Object
{
public:
    virtual void Clear() = 0;
    virtual void Output(const QString& text) = 0;
};

// The engine's own log handler: clearing posts notification 67 without
// data; text posts notification 64 as UTF-16 followed by one zero unit.
// Safe on the script's thread.
class CLuaOutput final : public ILuaOutput
{
public:
    void Clear() override;
    void Output(const QString& text) override;
};
