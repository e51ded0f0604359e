#pragma once

namespace quillo::ara
{
// The processor's side of an ARA binding. The host binds a plug-in instance to an
// ARA document once; the binding lasts for the instance's lifetime.
class ProcessorExtension
{
public:
    virtual ~ProcessorExtension() = default;

    // message thread: the host bound this instance to its ARA document.
    void bindToARA()
    {
        if (bound)
            return;
        bound = true;
        didBindToARA();
    }

    bool isBoundToARA() const noexcept { return bound; }

protected:
    virtual void didBindToARA() {}

private:
    bool bound = false;
};
} // namespace quillo::ara
