; WRITE formatting on the standard-output device: ! and # start a new line,
; ?n writes n blanks (this device keeps no column), *n writes one character.
W "a",!,"b",#,"c",!
W "ab",?5,"c",?0,"d",?-2,"e",!
W *65,*66,*10,"x",*32,"y",!
W 1.0,"|",-0.5,"|","",1E3,"|",1_2,!
W $X,$Y W "abc",$X,!
S A="""ind""",B="1,!,2" W @A,! W @B,!
F I=1:1:3 W ?I,I,!
; $ZHOROLOG: seconds since start, always with a point, at most six decimals,
; a leading 0 below one second, never decreasing.
S Z=$ZH W Z["."," ",Z'<0," ",Z<30," ",Z*1000000#1," ",$S(Z<1:Z]"0."&("0/"]Z),1:1),!
S A=$ZH H .2 S B=$ZH W B'<A," ",B-A'<.19," ",B-A<10,!
W "end",!
