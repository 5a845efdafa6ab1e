; HALT inside trap code ends the program.
S ^ROUTINE("HT",1)="HT N $ET S $ET=""W """"trap """",$EC,! H"" D L2 Q",^ROUTINE("HT",2)="L2 S X=1/0 Q",^ROUTINE("HT")=2
W $VIEW("ROU","c","HT"),!
D HT^HT
W "not here",!
