; Binary mode: WRITE ! writes a line feed, a READ ends at the TERM text.
S $ET="U 0 W ""trap "",$EC,! S $EC="""""
S f="|FILE|b.bin" O f:("WNB") U f W "xaaby",!,"p",$C(13,13,10),"qrs" C f
; The terminator ab is found in x a a b y: the match restarts at the second a.
O f:("RB"::"ab") U f R a S k=$KEY,z=$ZB R b#2 U 0 W a," ",k," ",z," ",$L(b),!
; USE changes the terminator; CR LF is found after CR CR LF.
U f:(:$C(13,10)) R c S k=$KEY U 0 W $A(c,1),",",$A(c,2),",",$L(c)," ",$L(k),!
; Without a terminator a READ goes to the end of the file (or its length).
U f:(/TERM="") R d#1 S z1=$ZEOF R e S z2=$ZEOF U 0 W d," ",e," ",z1," ",z2,!
U f R g U 0 W "not reached",!
U f S z=$ZEOF U 0 W "zeof ",z,!
; READ * gives the code of the next byte; at the end it raises ENDOFFILE.
C f O f:("RB") U f:(/POS=-1:/OFFSET=2) R *c1 S k=$KEY U 0 W c1," ",k,!
U f R *c2 U 0 W "not reached",!
U f S z=$ZEOF U 0 W "zeof ",z,!
; TERM in text mode is ignored: the line ends at the line feed.
C f O f:("RT"::"a") U f R a U 0 W a,! C f
; After USE with MODE B, $X and $Y are 0; ?n writes n blanks and keeps $X.
O f:("WN") U f W "ab",! S y1=$Y U f:("B") S x=$X,y=$Y W "cd",?3,"e" S x2=$X U 0 W y1," ",x," ",y," ",x2,!
C f O f U f R a,b U 0 W a,"|",b,"|",! C f:(/DELETE)
W "end",!
