; READ from standard input, fed from read.in.
R X W "[",X,"]",!
R "prompt: ",Y W "[",Y,"]",!
; A length limit and a timeout are not applied by this device; the timeout
; leaves $TEST alone.
X "I 0" R Z#2:5 W "[",Z,"] ",$T,!
; A length of 0 reads nothing and makes a timed READ false.
X "I 1" R Z#0:5 W "[",Z,"] ",$T,!
; A carriage return before the line feed is not part of the line.
R X W "[",X,"]",!
R *C W C," " R X W "[",X,"]",!
R X W "[",X,"]",$ZEOF,!
; The last line has no line feed.
R X W "[",X,"]",!
; At the end of input READ is an error and $ZEOF is 1.
R X
W $ZEOF,!
R *C
W "end",!
