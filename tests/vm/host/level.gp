# level.gp: plot FluidSynth's level over time in one scenario of the test VM (the level.dat that
# vm-check writes for a FluidSynth row), with the tool's start and end and the end of the release.
# Usage: gnuplot -e "data='build/tests/vm-plain/synth-chord-interval-10/level.dat'; output='docs/synth-level.png'" tests/vm/host/level.gp
set terminal pngcairo size 1000,450 font "Sans,10"
set output output
set title "FluidSynth's level, RMS of each 10 ms, as noteoff-sweep 10 releases the chord held on channel 1 (keys 0, 60, 64, 67, 127)"
set xlabel "seconds from the tool's start"
set ylabel "level (dBFS)"
set yrange [-125:0]
set grid ytics
set key at graph 0.99, graph 0.8 right
plot data index 0 using 1:2 with lines lc rgb "#1f77b4" title "FluidSynth's output (digital silence drawn at -120)", \
     -60 with lines dt 2 lc rgb "#d62728" title "-60 dBFS", \
     data index 1 using 1:(-125):(0):(125) with vectors nohead dt 3 lc rgb "#555555" notitle, \
     data index 1 using 1:(-5):2 with labels left offset 0.5,0 notitle
