#pragma once
// What the configuration change notifier window calls when another instance broadcast that the saved
// configuration changed. The printer list implements it.

class CConfigChangesSink {
public:
    virtual void OnConfigChanged() = 0;

protected:
    ~CConfigChangesSink() = default;
};
