# gaps.gp: plot the gap before each message of one sweep, for noteoff-sweep and aplaymidi, at the
# sequencer and at the USB synthesizer; one panel an interval. Set data and output with -e.
set terminal pngcairo size 1000,900 font "Sans,10"
set output output
set multiplot layout 3,1 title "Gap before each Note Off (first repetition of scripts/bench.sh)"
set xlabel "message"
set ylabel "gap (ms)"
set xrange [0:129]
set key outside right
set grid ytics
intervals = "0 1 10"
do for [i = 1:3] {
    set title sprintf("interval %s ms", word(intervals, i))
    plot data index (i - 1) using 1:2 with linespoints pt 7 ps 0.4 lc rgb "#1f77b4" title "noteoff-sweep, sequencer", \
         data index (i - 1) using 1:3 with linespoints pt 7 ps 0.4 lc rgb "#aec7e8" title "noteoff-sweep, device", \
         data index (i - 1) using 1:4 with linespoints pt 5 ps 0.4 lc rgb "#d62728" title "aplaymidi, sequencer", \
         data index (i - 1) using 1:5 with linespoints pt 5 ps 0.4 lc rgb "#ff9896" title "aplaymidi, device"
}
unset multiplot
