#pragma once
// Collects command-line switches and their values as name/value pairs and answers lookups by name.
// The application object holds one; in this module nothing feeds it and no switch has an effect,
// but the collecting rules stay as they are.
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/Exceptions.h"
#include "platform/types.h"

// One switch: its name and its value (empty when it has none).
class CCmdLineParam {
public:
    CCmdLineParam(std::u16string name, std::u16string value) : m_name(std::move(name)), m_value(std::move(value)) {}

    const std::u16string& GetName() const { return m_name; }
    const std::u16string& GetValue() const { return m_value; }
    void SetValue(std::u16string value) { m_value = std::move(value); }

private:
    std::u16string m_name;
    std::u16string m_value;
};

class CCmdLineHelper : public CObject {
public:
    CCmdLineHelper() = default;
    // Parses all arguments (the first element, normally the program path, included); a count
    // below 2 gives nothing. Each argument starting with '/' or '-' becomes a switch; a following
    // argument that does not start with one of them becomes its value.
    CCmdLineHelper(int argc, const WCHAR* const* argv);
    ~CCmdLineHelper() override;
    CCmdLineHelper(const CCmdLineHelper&) = delete;
    CCmdLineHelper& operator=(const CCmdLineHelper&) = delete;

    // One argument as the framework's parser hands it over: isSwitch tells whether it began with
    // '/' or '-', and param comes without that character. "name:value" gives both parts; a bare
    // word becomes the value of the last switch when that has none, else it is ignored.
    virtual void ParseParam(const WCHAR* param, BOOL isSwitch, BOOL isLast);

    // The value of the first switch named so (case ignored); null when there is none. A switch
    // without a value gives an empty text, so a non-null result means "present".
    const WCHAR* GetValue(const WCHAR* name) const;
    int GetCount() const { return static_cast<int>(m_params.size()); }
    // An index outside the array raises the framework's invalid-argument exception.
    const std::u16string& GetNameAt(int index) const;
    const std::u16string& GetValueAt(int index) const;

private:
    void Parse(int argc, const WCHAR* const* argv);
    const CCmdLineParam& At(int index) const;

    std::vector<std::unique_ptr<CCmdLineParam>> m_params;  // in the order the switches were seen
};
