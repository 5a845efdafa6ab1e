; The STORE device on local arrays.
S $ET="S z=$ZEOF U 0 W ""trap "",$EC,"" zeof "",z,! S $EC="""""
K L O "|STORE|L(0)" U "|STORE|L(0)" W "one",!,"two",!,"three" C "|STORE|L(0)" ZW L
; Reading it back until $ZEOF, with TrapOnEof off.
S %=$VIEW("PROC",5,0)
O "|STORE|L(0)":"R" U "|STORE|L(0)" F  R x Q:$ZEOF  S out($I(out))=x
C "|STORE|L(0)" ZW out K out
; String subscripts: the loop ends after the last node instead of starting over.
K S S S("apple")="red",S("banana")="yellow",S("cherry")="dark"
O "|STORE|S("""")":"R" U "|STORE|S("""")" F i=1:1:20 R x Q:$ZEOF  S out(i)=x
U 0 W "reads ",i,! ZW out K out
; Again after the end: still the end, and READ * too.
U "|STORE|S("""")" R x S z=$ZEOF R *c S z2=$ZEOF U 0 W "[",x,"] ",z," ",c," ",z2,! C "|STORE|S("""")"
; The same loop on a global level with string subscripts, from a named start.
K ^G S ^G(1,"b")="B",^G(1,"c")="C",^G(1,"d")="D",^G(2,"a")="other level"
O "|STORE|^G(1,""b"")":"R" U "|STORE|^G(1,""b"")" F i=1:1:20 R x Q:$ZEOF  S out(i)=x
U 0 W "reads ",i,! ZW out K out C "|STORE|^G(1,""b"")"
; With TrapOnEof on, the end of a string level raises ENDOFFILE.
S %=$VIEW("PROC",5,1)
O "|STORE|S(""banana"")":"R" U "|STORE|S(""banana"")" R a U 0 W a,! U "|STORE|S(""banana"")" R b U 0 W "not reached",!
C "|STORE|S(""banana"")"
; Opened on the last node of a string level for reading, the device starts behind it.
O "|STORE|S(""cherry"")":"R" U "|STORE|S(""cherry"")" R c U 0 W "not reached",!
; A node added after the end is read by the next READ.
S S("damson")="purple" U "|STORE|S(""cherry"")" R c U 0 W c,! C "|STORE|S(""cherry"")"
; Writing after the end of a string level goes on at position+1, as the device always moves on.
U 0 O "|STORE|S(""cherry"")":"R" U "|STORE|S(""cherry"")" R c U "|STORE|S(""cherry"")":"W" W "w",! C "|STORE|S(""cherry"")"
U 0 W $D(S("damson")),S("damson")," ",S(1),!
; An empty last subscript of a local cannot be SET without null subscripts: SUBSCRIPT.
K E O "|STORE|E("""")" U "|STORE|E("""")":"R" U "|STORE|E("""")":"W" W "x"
U 0 W $D(E),! C "|STORE|E("""")"
; A routine's output captured in a local and read back line by line.
S %=$VIEW("PROC",5,0)
S ^ROUTINE("STORERPT",1)="STORERPT ; a small report",^ROUTINE("STORERPT",2)=" W ""total"",?8,42,! F i=1:1:2 W ""item "",i,!"
S ^ROUTINE("STORERPT",3)=" Q",^ROUTINE("STORERPT")=3 S %=$VIEW("ROU","c","STORERPT")
K R O "|STORE|R(0)" U "|STORE|R(0)" D ^STORERPT C "|STORE|R(0)"
O "|STORE|R(0)":"R" U "|STORE|R(0)" F  R x Q:$ZEOF  S n=$G(n)+1,got(n)=x
U 0 C "|STORE|R(0)" ZW got
; Bad names: no subscript, a structured system variable or no name open nothing; a timed OPEN says so.
O "|STORE|L"::0 W $T O "|STORE|^$JOB(1)"::0 W $T O "|STORE|(1)"::0 W $T O "|STORE|L()"::0 W $T,!
U "|STORE|L" W "not reached",!
; A name that is no variable reference raises the parser's error and opens nothing.
O "|STORE|L(abc)"
O "|STORE|L(1"
O "|STORE|L 1"
W $D(^$DEVICE("|STORE|L(abc)")),$D(^$DEVICE("|STORE|L(1")),!
