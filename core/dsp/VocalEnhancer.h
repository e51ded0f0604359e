#pragma once

// Placeholder enhancer: passes the signal through.
class VocalEnhancer
{
public:
    void prepare (double, float amount) { target = amount; }
    void setTargetAmount (float amount) { target = amount; }
    void advance() {}
    float processSample (int, float x) { return x; }
    void reset() {}

private:
    float target = 0.0f;
};
