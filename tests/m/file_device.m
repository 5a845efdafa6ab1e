; The file device: a line written in text mode reads back with $KEY CR LF.
O "|FILE|t.txt":"WN" U "|FILE|t.txt" W "ab",! C "|FILE|t.txt" O "|FILE|t.txt" U "|FILE|t.txt" R x S k=$KEY U 0 W x,$L(k),!
; Reading on at the end: ENDOFFILE, and $ZEOF is 1.
S $ET="U 0 W ""trap "",$EC,! S $EC="""""
U "|FILE|t.txt" R y U 0 W "not reached",!
U "|FILE|t.txt" S e=$ZEOF U 0 W "zeof ",e,! C "|FILE|t.txt"
; A missing file without W or A does not open; a timed OPEN says so in $TEST.
O "|FILE|missing.txt"::0 W "missing ",$T,!
U "|FILE|missing.txt" W "not reached",!
; MODE W alone: writable, not readable; MODE A alone: readable, not writable.
O "|FILE|w.txt":"W" U "|FILE|w.txt" W "one",!,"two",! S x=$X,y=$Y U 0 W "x y ",x," ",y,!
U "|FILE|w.txt" R z
C "|FILE|w.txt"
O "|FILE|w.txt":"A" U "|FILE|w.txt" W "x"
C "|FILE|w.txt" O "|FILE|w.txt":"AW" U "|FILE|w.txt" W "three",! C "|FILE|w.txt"
O "|FILE|w.txt":"R" U "|FILE|w.txt" R a,b,c S k=$KEY U 0 W a,"-",b,"-",c,"-",$L(k),! C "|FILE|w.txt"
; E and N: the last one counts.
O "|FILE|n.txt":"WE":0 W "WE missing ",$T,!
O "|FILE|w.txt":"WEN":0 W "WEN ",$T,! C "|FILE|w.txt" O "|FILE|w.txt" U "|FILE|w.txt" R a
U "|FILE|w.txt" S e=$ZEOF U 0 W "emptied ",e,! C "|FILE|w.txt"
; READ x#n keeps $KEY; READ * gives codes and $KEY the character.
O "|FILE|l.txt":"WN" U "|FILE|l.txt" W "0123456789",! C "|FILE|l.txt"
O "|FILE|l.txt" U "|FILE|l.txt" R a#3 S k1=$L($KEY) R *c S k2=$KEY R b:1 U 0 W a," ",k1," ",c," ",k2," ",b,! C "|FILE|l.txt"
; WRITE ?n, WRITE *n and $X/$Y; WRITE # writes nothing.
O "|FILE|x.txt":"WN" U "|FILE|x.txt" W "abcd",?10,"e" S x1=$X W *65,*-1,*-2,# S x2=$X W "a",$C(13,10),"b" S y=$Y
U 0 W x1," ",x2," ",y,! C "|FILE|x.txt"
O "|FILE|x.txt" U "|FILE|x.txt" R a,b U 0 W "[",a,"] [",b,"]",! C "|FILE|x.txt"
; USE POS, TRUNCATE, and CLOSE with RENAME and DELETE.
O "|FILE|p.txt":"RWN" U "|FILE|p.txt" W "0123456789" U "|FILE|p.txt":(/POS=3) R a#2 U "|FILE|p.txt":(/TRUNCATE) U "|FILE|p.txt":(/POS=0) R b U 0 W a," ",b,!
C "|FILE|p.txt":(/RENAME="q.txt") O "|FILE|p.txt"::0 W "p ",$T," " O "|FILE|q.txt"::0 W "q ",$T,!
C "|FILE|q.txt":(/DELETE) O "|FILE|q.txt"::0 W "deleted ",'$T,!
; A failed rename is reported, and the device is closed all the same.
O "|FILE|r.txt":"WN" C "|FILE|r.txt":(/RENAME="no/such/dir/r.txt")
W $D(^$DEVICE("|FILE|r.txt")),!
; Bad USE parameters.
O "|FILE|r.txt" U "|FILE|r.txt":(/LOCK="E")
U "|FILE|r.txt":(/LOCK="Q":/SIZE=1)
U "|FILE|r.txt":(/POS=0:/OFFSET=5)
; An exclusive LOCK needs write access: on a read-only device it fails, reported.
U "|FILE|r.txt":(/LOCK="E":/SIZE=10:/POS=0)
C "|FILE|r.txt" O "|FILE|r.txt":"RW" U "|FILE|r.txt":(/LOCK="E":/SIZE=10:/POS=0) U "|FILE|r.txt":(/LOCK="U":/SIZE=10) U 0 W "locked and unlocked",!
C "|FILE|r.txt":(/DELETE)
U 0 W "end",!
