#pragma once

#include <cstddef>
#include <cstdint>

class IQVD_Profile;

// What the link with the script editor asks of its observer.
class AEControllerObserver
{
public:
    virtual ~AEControllerObserver() = default;
    virtual IQVD_Profile* selectedProfile() = 0;
    virtual IQVD_Profile* previousSelectedProfile() = 0;
};

// The link with the script editor. Null stand-in until the link exists: no
// editor is reached and every message is dropped.
class AEController
{
public:
    AEController(std::int64_t editorProcess, AEControllerObserver* observer)
    {
        (void)editorProcess;
        (void)observer;
    }
    // A status of 0: dropped without error.
    std::int32_t sendEvent(const void* message, std::size_t size)
    {
        (void)message;
        (void)size;
        return 0;
    }
};
