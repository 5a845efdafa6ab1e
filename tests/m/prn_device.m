; The printer device printing to a file: the document is the bytes written,
; a line end is CR LF in text mode and LF in binary mode.
S $ET="U 0 W ""trap "",$EC,! S $EC="""""
O "|PRN|":(/OUTPUTFILE="p.txt") U "|PRN|" W "abc",! C "|PRN|"
O "|FILE|p.txt" U "|FILE|p.txt" R a S k=$KEY U 0 W a," ",$L(k),! C "|FILE|p.txt"
; WRITE ?n counts from the last line end in text mode; WRITE # is one column.
O "|PRN|":(/OUTPUTFILE="t.txt") U "|PRN|" W "ab",?5,"c",!,#,?3,"d",*-1,*66 C "|PRN|"
O "|FILE|t.txt" U "|FILE|t.txt" R a,b U 0 W "[",a,"] [",$TR(b,$C(12),"F"),"]",! C "|FILE|t.txt"
O "|PRN|":(/OUTPUTFILE="b.txt":/MODE="B") U "|PRN|" W "x",!,"y",?2,"z",! C "|PRN|"
O "|FILE|b.txt" U "|FILE|b.txt" R a S k1=$KEY R b S k2=$KEY U 0 W a,"|",b,"|",$L(k1),$L(k2),! C "|FILE|b.txt"
; The device cannot be read, and has no $X.
O "|PRN|":(/OUTPUTFILE="r.txt") U "|PRN|" W "abc" S x=$X R y U 0 W "not reached",!
U 0 W "x ",x,! C "|PRN|"
; An output file that cannot be made: the OPEN fails, and says so in $TEST.
O "|PRN|":(/OUTPUTFILE="no/such/dir/p.txt"):0 W "opened ",$T,!
W $D(^$DEVICE("|PRN|")),!
