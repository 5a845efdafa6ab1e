; $VIEW("PERF"): the counters' count, names, help texts and per-second values.
S $ET="W $EC,! S $EC="""""
W $V("perf",1),!
F i=1:1:14 W i," ",$V("PERF",3,i),!
W $V("PERF",4,1),!
W $V("PERF",4,4),!
W $V("PERF",4,14),!
; The per-second values are measured: while globals are being set, the rate
; of "Globals write/sec" becomes positive within a few samples (the limits,
; counted in pauses of at least 20 ms, are generous for a loaded machine).
S r=0 F i=1:1:2000 Q:r  F k=1:1:500 S ^VP(k)=k I k=500 S r=$V("PERF",2,7)>0 H:'r 0.02
W "globals written ",r,!
; Once nothing is written any more, the rate falls back to 0; the loop that
; waits for it writes only locals.
S r=1 F i=1:1:2000 S r=$V("PERF",2,7) Q:'r  H 0.02
W "quiet ",r,!
; Every value is an integer of at least 0.
S ok=1 F i=1:1:14 S v=$V("PERF",2,i) S:v'=(v\1)!(v<0) ok=0
W ok,!
; Counter numbers outside 1 to 14, other numbers and wrong argument counts.
W $V("PERF",3,0),!
W $V("PERF",3,15),!
W $V("PERF",2,-1),!
W $V("PERF",5,1),!
W $V("PERF",0),!
W $V("PERF",1,1),!
W $V("PERF",2),!
W $V("PERF",4,1,2),!
W $V("PERF"),!
W "end",!
