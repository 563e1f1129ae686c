"""Independent reading of an exported MIDI file: prints what a host would import, one fact a line."""
import sys

import mido


def main(path):
    midi = mido.MidiFile(path)
    print("type", midi.type)
    print("tracks", len(midi.tracks))
    print("ticks", midi.ticks_per_beat)
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                print("tempo", tick, message.tempo)
            elif message.type == "time_signature":
                print("timesig", tick, message.numerator, message.denominator,
                      message.clocks_per_click, message.notated_32nd_notes_per_beat)
            elif message.type == "note_on":
                print("on", tick, message.channel, message.note, message.velocity)
            elif message.type == "note_off":
                print("off", tick, message.channel, message.note, message.velocity)
            elif message.type == "end_of_track":
                print("end", tick)
            else:
                print("other", tick, message.type)


if __name__ == "__main__":
    main(sys.argv[1])
