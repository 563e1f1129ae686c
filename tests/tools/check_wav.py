"""Independent reading of an exported WAV file through the standard wave module."""
import sys
import wave


def main(path):
    with wave.open(path, "rb") as wav:
        channels = wav.getnchannels()
        width = wav.getsampwidth()
        rate = wav.getframerate()
        frames = wav.getnframes()
        data = wav.readframes(frames)
    print("channels", channels)
    print("bits", width * 8)
    print("rate", rate)
    print("frames", frames)
    print("bytes", len(data))
    frame_bytes = channels * width
    same = all(data[i:i + width] == data[i + width:i + frame_bytes]
               for i in range(0, len(data), frame_bytes))
    print("left_equals_right", 1 if same else 0)
    peak = 0
    for i in range(0, len(data), width):
        value = int.from_bytes(data[i:i + width], "little", signed=True)
        peak = max(peak, abs(value))
    print("peak", peak)


if __name__ == "__main__":
    main(sys.argv[1])
