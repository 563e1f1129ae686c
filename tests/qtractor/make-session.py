"""A qtractor session with the CLAP module on one audio track, the plug-in's state holding a one-bar
loop with bass and drums, the bass part selected and play off: what a user has after recording and
saving. qtractor keeps a CLAP plug-in's state as Qt's qCompress of the stream (the length in four
big-endian bytes, then zlib), in base64.

    make-session.py SESSION.qtr MODULE.clap
"""
import base64
import sys
import zlib

session, module = sys.argv[1], sys.argv[2]
pattern = "4.000000\n96 4 4 2\n0 0.5 40 100 2 0 0\n1 0.25 36 100 9 1 0\n"
states = [("clear", ""), ("export_midi", ""), ("export_wav", ""), ("info", ""), ("notes", ""), ("pattern", pattern),
          ("undo", "")]
inputs = [("part", "2"), ("sound", "0"), ("kit", "0"), ("drum", "0"), ("key", "0"), ("scale", "2"), ("gate", "-42"),
          ("sensitivity", "50"), ("input", "0"), ("output", "-9"), ("monitor", "0"), ("live", "1"), ("record", "0"),
          ("play", "0"), ("tempo", "96"), ("bars", "1"), ("quantize", "35"), ("melody_gain", "0"),
          ("chord_gain", "-5"), ("bass_gain", "-3"), ("drum_gain", "0"), ("bypass", "0")]

strings = ["__dpf_state_begin__"]
for key, value in states:
    strings += [key, value]
strings += ["__dpf_state_end__", "__dpf_parameters_begin__"]
for symbol, value in inputs:
    strings += [symbol, value]
strings += ["__dpf_parameters_end__"]
chunk = b"".join(s.encode() + b"\0" for s in strings) + b"\xfe\0"
state = base64.b64encode(len(chunk).to_bytes(4, "big") + zlib.compress(chunk)).decode()

directory = session.rsplit("/", 1)[0]
with open(session, "w") as out:
    out.write(f"""<!DOCTYPE qtractorSession>
<session name="kestrilon" version="Qtractor 0.9.31">
 <properties>
  <directory>{directory}</directory>
  <sample-rate>48000</sample-rate>
  <tempo>96</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <channels>2</channels>
    <auto-connect>1</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track type="audio" name="Voz">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <plugins>
    <plugin type="CLAP">
     <filename>{module}</filename>
     <index>0</index>
     <label>Quenmar_Kestrilon</label>
     <activated>1</activated>
     <configs>
      <config key="state">{state}</config>
     </configs>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
""")
