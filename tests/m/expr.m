; Expressions and operators, evaluated strictly left to right.
; Numbers print in canonic form.
W 1.50," ",0.5," ",-0.5," ",1E3," ",007," ",1.0," ",-0," ",00.250,!
W +"12abc"," ",+"abc"," ",+"-.50x"," ",+" 5"," ",+".5.5"," ",+"1E2"," ",+"--5"," ",-"-3",!
W 2147483647+1," ",-2147483648-1," ",1E11," ",2/3," ",1/4," ",-1/8,!
; Arithmetic: left to right, no precedence.
W 2+3*4," ",2+(3*4)," ",10-2-3," ",-2**2," ",1+2=3," ",3*-2,!
W 7/2," ",6/3," ",1.5*2," ","3"+"4abc"," ",.1+.2," ",1-.9,!
; Integer division truncates toward zero.
W (-2147483647-1)\-1," ",(-2147483647-1)#-1," ",-(-2147483647-1),!
W 7\2," ",-7\2," ",7\-2," ",7.9\1," ",-7.9\1," ",1\3,!
; Modulo takes the sign of the right operand.
W 7#3," ",-7#3," ",7#-3," ",-7#-3," ",6#3," ",5.5#2," ",-5.5#2," ",.3#.1,!
; Exponent.
W 2**10," ",2**-1," ",9**.5," ",0**5," ",2**0," ",(-2)**3," ",10**-2,!
; Concatenation and unary operators.
W 1_2," ","a"_1.50," ",-"5abc"," ",+"+7"," ",'0," ",'""," ",'"a"," ",'"1a"," ",''5,!
; Numeric comparisons read both sides as numbers.
W 10>9," ","10">"9"," ","abc"<1," ",2'>3," ",3'<3," ",-1<0," ",2000000000>-2000000000,!
; Equality compares values: a canonic numeric string equals its number.
W "10"=10," ","010"=10," ",""=0," ","-0"=0," ",1.0=1," ",.1+.2=.3," ","a"'="b"," ","1.0"=1,!
; Contains, follows, sorts after.
W "abc"["bc"," ","abc"[""," ",""[""," ",""["a"," ",123[23," ","abc"'["x",!
W "b"]"a"," ","ab"]"a"," ","a"]"a"," ","a"]"ab"," ",10]9," ","B"]"a",!
W 10]]9," ","a"]]10," ",10]]"a"," ","a"]]"a"," ",-1]]""," ","10"]]"9"," ","010"]]"9",!
; Logical operators read truth values.
W 1&"0"," ",1!""," ","a"!0," ",.5&1," ",0&1," ",1&1!0," ",'(1&0),!
; $SELECT takes the first true condition.
W $S(0:"a",1:"b",1:"c")," ",$S("":1,"1x":2),!
; Errors are shown and the next line runs.
W 1/0
W 5#0
W "next",!
W 0**0
W $S(0:1)
W "end",!
