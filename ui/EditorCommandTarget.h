#pragma once

// The note editor's numbered commands as the settings panel runs them: 0 select all,
// 1 clear selection, 2 fit selection, 3 previous view, 4 fit pitch range, 5 vocal handling,
// 6 restore all notes. The piano roll implements it. Message thread only.
namespace quillo::ui
{
class EditorCommandTarget
{
public:
    virtual ~EditorCommandTarget() = default;

    virtual bool canRunEditorCommand (int command) const = 0;
    virtual void runEditorCommand (int command) = 0;

    // The current document's source record is usable, and its vocal-handling flag.
    virtual bool hasUsableSource() const = 0;
    virtual bool isVocal() const = 0;
};
} // namespace quillo::ui
