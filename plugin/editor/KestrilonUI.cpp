// The editor window.
#include "DistrhoUI.hpp"

START_NAMESPACE_DISTRHO

class KestrilonUI : public UI {
public:
    KestrilonUI() : UI(920, 653, false) {}

protected:
    void parameterChanged(uint32_t, float) override { repaint(); }
    void stateChanged(const char*, const char*) override {}

    void onNanoDisplay() override
    {
        beginPath();
        rect(0, 0, getWidth(), getHeight());
        fillColor(8, 12, 19);
        fill();
    }

private:
    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestrilonUI)
};

UI* createUI()
{
    return new KestrilonUI();
}

END_NAMESPACE_DISTRHO
