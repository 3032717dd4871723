// A user who answers every question without a click and keeps everything said to them: the
// program's boxes, its own dialogs, its console lines and the documents on its output. Put in
// place of the real user channel for as long as it lives.
#pragma once
#include "common/user_channel.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ScriptedUser : public UserChannel {
  public:
    struct Box {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT type;
    };
    struct Dialog {
        HWND owner;
        WORD templateId;
        LPARAM parameter;
    };

    std::vector<Box> boxes;
    std::vector<Dialog> dialogs;
    std::vector<std::wstring> output; // every piece of text, as written
    std::vector<std::wstring> errors;
    std::vector<std::string> documents;

    // By default a question is declined: No to a Yes/No box, OK to any other; a dialog is
    // cancelled (0).
    std::function<int(const Box&)> answerBox;
    std::function<INT_PTR(const Dialog&)> answerDialog;

    ScriptedUser() { setUserChannel(this); }
    ~ScriptedUser() override { setUserChannel(nullptr); }
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    int messageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) override {
        boxes.push_back({owner, text ? text : L"", caption ? caption : L"", type});
        if (answerBox)
            return answerBox(boxes.back());
        return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }
    INT_PTR modalDialog(HWND owner, WORD templateId, DLGPROC, LPARAM parameter) override {
        dialogs.push_back({owner, templateId, parameter});
        return answerDialog ? answerDialog(dialogs.back()) : 0;
    }
    void writeOutput(const wchar_t* text) override { output.emplace_back(text); }
    void writeError(const wchar_t* text) override { errors.emplace_back(text); }
    void writeDocument(const std::string& document) override { documents.push_back(document); }

    // The texts of the boxes, in order.
    std::vector<std::wstring> boxTexts() const {
        std::vector<std::wstring> texts;
        for (const Box& box : boxes)
            texts.push_back(box.text);
        return texts;
    }
    void forget() {
        boxes.clear();
        dialogs.clear();
        output.clear();
        errors.clear();
        documents.clear();
    }
};
