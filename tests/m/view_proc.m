; $VIEW("PROC"): the job's switches and the process.
S $ET="W $EC,! S $EC="""""
; NullSubscripts: off by default; the call that sets returns the value before.
W $V("PROC",1),$V("PROC",1,5),$V("PROC",1),!
S x("")=1 W $D(x("")),!
W $V("PROC",1,0),$V("PROC",1),!
S x("")=2
; The journaling switch starts on; TrapOnEof starts from the setting (1).
W $V("PROC",2),$V("PROC",2,"0.5"),$V("PROC",2),$V("PROC",2,1),!
W $V("PROC",5),$V("PROC",5,0),$V("PROC",5),$V("PROC",5,-1),$V("PROC",5),!
; With TrapOnEof off, a READ at the end of a file sets $ZEOF and raises nothing.
O "|FILE|e.txt":"WN" C "|FILE|e.txt" O "|FILE|e.txt" U "|FILE|e.txt" S o=$V("PROC",5,0) R l S z=$ZEOF,o=$V("PROC",5,o) U 0 C "|FILE|e.txt" W "eof ",z,!
; Another job number does nothing; the job's own is refused.
W "[",$V("PROC",3,$J+1),"][",$V("PROC",4,0),"]",!
W $V("PROC",3,$J),!
W $V("PROC",4,$J_""),!
; The library's folder and the current directory are absolute; only the
; folder ends with "/".
S f=$V("PROC",6),d=$V("PROC",7) W $E(f),$E(f,$L(f)),$E(d),$E(d,$L(d))'="/",!
; The environment: a count, the entries by index from 0, values by name.
S n=$V("PROC",8),p="" F i=0:1:n-1 S e=$V("PROC",8,i) S:$P(e,"=")="PATH" p=$P(e,"=",2,999)
W n>0,p=$V("PROC",9,"PATH"),$L(p)>0,"[",$V("PROC",8,n),"][",$V("PROC",8,-1),"]",!
W "[",$V("PROC",9,"ORX_NO_SUCH_VARIABLE_HERE"),"][",$V("PROC",9,""),"]",!
; The job table's lock, and the two that do nothing.
W "[",$V("PROC",10),$V("PROC",11),$V("PROC",12),$V("PROC",13),"]",!
; Lowering the priority is always allowed; the level reads back.
S o=$V("PROC",14,-2) W $V("PROC",14),$V("PROC",14,-2),!
; The job table's size and count take any number of arguments.
W $V("PROC",15),$V("PROC",16),$V("PROC",15,1,2,3),$V("PROC",16,"x"),!
; Numbers outside the table and wrong argument counts.
W $V("PROC",0),!
W $V("PROC",17),!
W $V("PROC",1,1,1),!
W $V("PROC",3),!
W $V("PROC",6,1),!
W $V("PROC",9),!
W $V("PROC",14,1,2),!
W $V("PROC"),!
W "end",!
